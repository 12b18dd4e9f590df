# Installs the built tree into an empty prefix and checks it is laid out like
# a desktop program: both programs in bin/, a desktop entry that
# desktop-file-validate accepts and whose Exec= and Icon= name installed
# files, the SVG icon, and an installed simulator that answers --help.
#
# cmake -DBUILD_DIR=<build> -DPREFIX=<empty dir to use> [-DCONFIG=<config>]
#       -DDESKTOP_FILE_VALIDATE=<path> -P install_check.cmake

foreach(var BUILD_DIR PREFIX)
    if(NOT ${var})
        message(FATAL_ERROR "${var} is not set")
    endif()
endforeach()
if(NOT DESKTOP_FILE_VALIDATE)
    message(FATAL_ERROR "desktop-file-validate not found: install desktop-file-utils "
                        "(scripts/setup.sh does) and configure again")
endif()

file(REMOVE_RECURSE "${PREFIX}")
set(config_args)
if(CONFIG)
    set(config_args --config "${CONFIG}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${PREFIX}" ${config_args}
    RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT code EQUAL 0)
    message(FATAL_ERROR "cmake --install failed (${code}):\n${out}${err}")
endif()

set(bin "${PREFIX}/bin")
set(desktop "${PREFIX}/share/applications/mirad-ascii-server.desktop")
set(icon_dir "${PREFIX}/share/icons/hicolor/scalable/apps")

foreach(program mirad-ascii-server mirad-module-sim)
    if(NOT EXISTS "${bin}/${program}" OR IS_DIRECTORY "${bin}/${program}")
        message(FATAL_ERROR "not installed: ${bin}/${program}")
    endif()
    file(GET_RUNTIME_DEPENDENCIES EXECUTABLES "${bin}/${program}"
        UNRESOLVED_DEPENDENCIES_VAR unresolved)
    if(unresolved)
        message(FATAL_ERROR "${program}: libraries not found: ${unresolved}")
    endif()
endforeach()

if(NOT EXISTS "${desktop}")
    message(FATAL_ERROR "not installed: ${desktop}")
endif()
execute_process(COMMAND "${DESKTOP_FILE_VALIDATE}" "${desktop}"
    RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT code EQUAL 0 OR NOT "${out}${err}" STREQUAL "")
    message(FATAL_ERROR "desktop-file-validate ${desktop} (exit code ${code}):\n${out}${err}")
endif()

# Reads the value of Key= from the [Desktop Entry] group.
file(STRINGS "${desktop}" lines)
function(desktop_value key out_var)
    set(in_entry FALSE)
    foreach(line IN LISTS lines)
        if(line MATCHES "^\\[(.*)\\]$")
            if(CMAKE_MATCH_1 STREQUAL "Desktop Entry")
                set(in_entry TRUE)
            else()
                set(in_entry FALSE)
            endif()
        elseif(in_entry AND line MATCHES "^${key}=(.*)$")
            set(${out_var} "${CMAKE_MATCH_1}" PARENT_SCOPE)
            return()
        endif()
    endforeach()
    message(FATAL_ERROR "${desktop}: no ${key}= in [Desktop Entry]")
endfunction()

desktop_value(Name name)
if(NOT name STREQUAL "Mirad ASCII Server")
    message(FATAL_ERROR "Name=${name}, expected Mirad ASCII Server")
endif()
desktop_value(Exec exec)
if(NOT exec STREQUAL "mirad-ascii-server")
    message(FATAL_ERROR "Exec=${exec}, expected mirad-ascii-server (installed in ${bin})")
endif()
desktop_value(Categories categories)
if(NOT categories MATCHES "(^|;)(Network|Utility);")
    message(FATAL_ERROR "Categories=${categories}: neither Network nor Utility")
endif()
desktop_value(Icon icon)
set(icon_file "${icon_dir}/${icon}.svg")
if(NOT EXISTS "${icon_file}")
    message(FATAL_ERROR "Icon=${icon}, but ${icon_file} is not installed")
endif()
file(READ "${icon_file}" svg)
if(NOT svg MATCHES "<svg[ \t\r\n]" OR NOT svg MATCHES "</svg>[ \t\r\n]*$")
    message(FATAL_ERROR "${icon_file} is not an SVG document")
endif()

execute_process(COMMAND "${bin}/mirad-module-sim" --help
    RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 20)
if(NOT code EQUAL 0)
    message(FATAL_ERROR "installed mirad-module-sim --help: exit code ${code}, expected 0\n${out}${err}")
endif()
if(NOT out MATCHES "--port")
    message(FATAL_ERROR "installed mirad-module-sim --help printed no option list:\n${out}")
endif()

file(REMOVE_RECURSE "${PREFIX}")
message(STATUS "installed, checked and removed again: ${PREFIX}")
