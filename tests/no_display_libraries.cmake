# Fails when any of the programs links a display library (Qt's Gui, Widgets or
# OpenGL, X11, xcb, Wayland, EGL, GL), directly or through another library:
# what the gateway is built from must run where none is installed.
#
# cmake "-DPROGRAMS=<program>;<program>..." -P no_display_libraries.cmake

if(NOT PROGRAMS)
    message(FATAL_ERROR "PROGRAMS is not set")
endif()
foreach(program IN LISTS PROGRAMS)
    file(GET_RUNTIME_DEPENDENCIES EXECUTABLES "${program}"
        RESOLVED_DEPENDENCIES_VAR libraries UNRESOLVED_DEPENDENCIES_VAR unresolved)
    if(unresolved)
        message(FATAL_ERROR "${program}: libraries not found: ${unresolved}")
    endif()
    set(found_core OFF)
    foreach(library IN LISTS libraries)
        get_filename_component(name "${library}" NAME)
        if(name MATCHES "^libQt6Core\\.so")
            set(found_core ON)
        endif()
        if(name MATCHES "^lib(Qt6(Gui|Widgets|OpenGL|XcbQpa|WaylandClient)|X11|xcb|wayland-|EGL|GL|GLX|OpenGL)[.-]")
            message(FATAL_ERROR "${program} links ${library}, a display library")
        endif()
    endforeach()
    # The check must have seen the libraries at all.
    if(NOT found_core)
        message(FATAL_ERROR "${program}: Qt Core not among its libraries (${libraries}); nothing was checked")
    endif()
    list(LENGTH libraries count)
    message(STATUS "${program}: ${count} libraries, none for a display")
endforeach()
