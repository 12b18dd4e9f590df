# Debian's hardening flags for every target of the console: what
# dpkg-buildflags gives with DEB_BUILD_MAINT_OPTIONS=hardening=+all, so the
# programs are built the way Debian builds its own packages (fortified libc
# calls, stack protector, read-only relocations bound at start-up; PIE is
# gcc's default on Debian). Included from the top-level CMakeLists.txt before
# any target exists.
#
# Left out of builds whose CMAKE_CXX_FLAGS carry -fsanitize (scripts/sanitize.sh):
# the sanitizers replace the fortified calls with checked ones of their own.
# The fuzz targets (fuzz/) are a project of their own and never see this file.
# -DMIRAD_DEBIAN_BUILDFLAGS=OFF leaves them out of any build.

option(MIRAD_DEBIAN_BUILDFLAGS "Build with Debian's hardening flags from dpkg-buildflags" ON)
if(NOT MIRAD_DEBIAN_BUILDFLAGS OR CMAKE_CXX_FLAGS MATCHES "-fsanitize")
    return()
endif()

find_program(MIRAD_DPKG_BUILDFLAGS dpkg-buildflags)
if(NOT MIRAD_DPKG_BUILDFLAGS)
    message(WARNING "dpkg-buildflags not found (it is in dpkg-dev, which scripts/setup.sh "
                    "installs): building without Debian's hardening flags")
    return()
endif()

function(mirad_dpkg_buildflags name out_var)
    execute_process(
        COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                ${MIRAD_DPKG_BUILDFLAGS} --get ${name}
        OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE
        COMMAND_ERROR_IS_FATAL ANY)
    separate_arguments(flags UNIX_COMMAND "${flags}")
    set(${out_var} ${flags} PARENT_SCOPE)
endfunction()

mirad_dpkg_buildflags(CPPFLAGS cppflags)
mirad_dpkg_buildflags(CXXFLAGS cxxflags)
mirad_dpkg_buildflags(LDFLAGS ldflags)

# The build type chooses optimisation and debug information (-O2 -g in
# RelWithDebInfo, -O0 in Debug); -ffile-prefix-map would point the debug
# information of a developer's build away from its sources. The package is
# stripped, so none of these three reach it.
list(FILTER cxxflags EXCLUDE REGEX "^(-g.*|-O.*|-ffile-prefix-map=.*)$")

# glibc's fortified calls need optimisation and warn on every file without it.
foreach(flag IN LISTS cppflags)
    if(flag MATCHES "^-D_FORTIFY_SOURCE")
        add_compile_options($<$<NOT:$<CONFIG:Debug>>:${flag}>)
    else()
        add_compile_options(${flag})
    endif()
endforeach()
add_compile_options(${cxxflags})
add_link_options(${ldflags})

list(JOIN cppflags " " cppflags_text)
list(JOIN cxxflags " " cxxflags_text)
list(JOIN ldflags " " ldflags_text)
message(STATUS "Debian build flags: ${cppflags_text} ${cxxflags_text}; linker: ${ldflags_text}"
               " (_FORTIFY_SOURCE only where the build type optimises)")
