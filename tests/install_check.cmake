# Installs the built tree into an empty prefix and checks it is laid out like
# a desktop program: the three programs in bin/, a desktop entry that
# desktop-file-validate accepts and whose Exec= and Icon= name installed
# files, the SVG icon, AppStream metadata that appstreamcli accepts and that
# launches that desktop entry, the copyright file and changelog where Debian
# keeps them, the manual pages (when scdoc built them) rendering without a
# warning, an installed simulator that answers --help, the port helper
# with its list, linking nothing but the C and C++ runtime, and the gateway's
# service units and example settings, enabled nowhere.
#
# cmake -DBUILD_DIR=<build> -DPREFIX=<empty dir to use> [-DCONFIG=<config>]
#       -DDESKTOP_FILE_VALIDATE=<path> [-DAPPSTREAMCLI=<path>] [-DVERSION=<project version>]
#       [-DMAN_PAGES=ON -DMAN=<path of man>] -P install_check.cmake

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

foreach(program mirad-ascii-server mirad-ascii-gateway mirad-module-sim)
    if(NOT EXISTS "${bin}/${program}" OR IS_DIRECTORY "${bin}/${program}")
        message(FATAL_ERROR "not installed: ${bin}/${program}")
    endif()
    file(GET_RUNTIME_DEPENDENCIES EXECUTABLES "${bin}/${program}"
        UNRESOLVED_DEPENDENCIES_VAR unresolved)
    if(unresolved)
        message(FATAL_ERROR "${program}: libraries not found: ${unresolved}")
    endif()
endforeach()

# The port helper holds a privilege once packaged, so it links nothing but the
# C and C++ runtime; and its port list lies where it looks.
set(helper "${PREFIX}/libexec/mirad-ascii-server/mirad-bind-port")
if(NOT EXISTS "${helper}" OR NOT EXISTS "${PREFIX}/etc/mirad-ascii-server/bind-ports")
    message(FATAL_ERROR "not installed: ${helper} and its port list etc/mirad-ascii-server/bind-ports")
endif()
file(GET_RUNTIME_DEPENDENCIES EXECUTABLES "${helper}" RESOLVED_DEPENDENCIES_VAR helper_libraries)
# A sanitizer build links the sanitizers' runtimes into everything.
foreach(library IN LISTS helper_libraries)
    get_filename_component(name "${library}" NAME)
    if(NOT name MATCHES "^(libc|libm|libgcc_s|libstdc\\+\\+|ld-linux.*|libasan|libubsan)\\.so")
        message(FATAL_ERROR "the port helper links ${library}; it may use only the C and C++ runtime")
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

# AppStream: one metainfo file, valid, naming the desktop entry above.
file(GLOB metainfo "${PREFIX}/share/metainfo/*.metainfo.xml")
list(LENGTH metainfo count)
if(NOT count EQUAL 1)
    message(FATAL_ERROR "expected one AppStream file in ${PREFIX}/share/metainfo, found: ${metainfo}")
endif()
file(READ "${metainfo}" xml)
if(NOT xml MATCHES "<launchable type=\"desktop-id\">mirad-ascii-server\\.desktop</launchable>")
    message(FATAL_ERROR "${metainfo} does not launch mirad-ascii-server.desktop")
endif()
get_filename_component(metainfo_name "${metainfo}" NAME)
if(NOT xml MATCHES "<id>([^<]+)</id>")
    message(FATAL_ERROR "${metainfo} has no <id>")
endif()
if(NOT metainfo_name STREQUAL "${CMAKE_MATCH_1}.metainfo.xml")
    message(FATAL_ERROR "${metainfo_name} is not named after its <id>, ${CMAKE_MATCH_1}")
endif()
if(VERSION AND NOT xml MATCHES "<release version=\"${VERSION}\"")
    message(FATAL_ERROR "${metainfo_name} has no <release> for version ${VERSION}, the project's")
endif()
if(APPSTREAMCLI)
    execute_process(COMMAND "${APPSTREAMCLI}" validate --no-net "${metainfo}"
        RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT code EQUAL 0)
        message(FATAL_ERROR "appstreamcli validate --no-net ${metainfo} (exit code ${code}):\n${out}${err}")
    endif()
else()
    message(STATUS "appstreamcli not found (package appstream): metadata not validated")
endif()

# The licence and the changelog, as Debian keeps them.
set(doc "${PREFIX}/share/doc/mirad-ascii-server")
file(READ "${doc}/copyright" copyright)
if(NOT copyright MATCHES "^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
   OR NOT copyright MATCHES "\nLicense: MIT\n")
    message(FATAL_ERROR "${doc}/copyright is not a machine-readable copyright file for the MIT licence")
endif()
file(READ "${doc}/changelog.gz" changelog HEX LIMIT 3)
if(NOT changelog STREQUAL "1f8b08")
    message(FATAL_ERROR "${doc}/changelog.gz is not gzip-compressed")
endif()

# The manual pages, and that man renders them without a warning.
if(MAN_PAGES)
    foreach(program mirad-ascii-server mirad-ascii-gateway mirad-module-sim)
        set(page "${PREFIX}/share/man/man1/${program}.1.gz")
        if(NOT EXISTS "${page}")
            message(FATAL_ERROR "not installed: ${page}")
        endif()
        if(MAN)
            execute_process(COMMAND ${CMAKE_COMMAND} -E env MANWIDTH=80 "${MAN}" --warnings -l "${page}"
                RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 30)
            if(NOT code EQUAL 0 OR NOT err STREQUAL "" OR NOT out MATCHES "SEE ALSO")
                message(FATAL_ERROR "man --warnings -l ${page} (exit code ${code}):\n${err}")
            endif()
        endif()
    endforeach()
endif()

execute_process(COMMAND "${bin}/mirad-module-sim" --help
    RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 20)
if(NOT code EQUAL 0)
    message(FATAL_ERROR "installed mirad-module-sim --help: exit code ${code}, expected 0\n${out}${err}")
endif()
if(NOT out MATCHES "--port")
    message(FATAL_ERROR "installed mirad-module-sim --help printed no option list:\n${out}")
endif()

# The gateway answers --help as installed, and links no display library:
# it runs where none is installed.
execute_process(COMMAND "${bin}/mirad-ascii-gateway" --help
    RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 20)
if(NOT code EQUAL 0 OR NOT out MATCHES "--password-file")
    message(FATAL_ERROR "installed mirad-ascii-gateway --help: exit code ${code}, expected 0 and its options\n${out}${err}")
endif()
set(PROGRAMS "${bin}/mirad-ascii-gateway")
include(${CMAKE_CURRENT_LIST_DIR}/no_display_libraries.cmake)

# The gateway's service: its two units where the service manager looks under
# the prefix, and its example settings beside the port list. Installing
# enables nothing: no unit is linked into a target's wants.
foreach(file lib/systemd/system/mirad-ascii-gateway.service lib/systemd/system/mirad-ascii-gateway.socket
             etc/mirad-ascii-server/gateway.conf)
    if(NOT EXISTS "${PREFIX}/${file}" OR IS_DIRECTORY "${PREFIX}/${file}")
        message(FATAL_ERROR "not installed: ${PREFIX}/${file}")
    endif()
endforeach()
file(GLOB_RECURSE installed LIST_DIRECTORIES true "${PREFIX}/*")
set(wants ${installed})
list(FILTER wants INCLUDE REGEX "\\.(wants|requires)(/|$)")
if(wants)
    message(FATAL_ERROR "installing enabled units: ${wants}")
endif()

file(REMOVE_RECURSE "${PREFIX}")
message(STATUS "installed, checked and removed again: ${PREFIX}")
