# Install test: `cmake --install` into a temporary prefix, then checks what a
# desktop program needs there. Every name starts with "install." so
# `ctest -R install` runs just these. The rules it checks are in packaging/.

find_program(MIRAD_DESKTOP_FILE_VALIDATE desktop-file-validate)
find_program(MIRAD_APPSTREAMCLI appstreamcli)
find_program(MIRAD_MAN man)
# The manual pages are built only where scdoc is (man/CMakeLists.txt).
if(MIRAD_SCDOC)
    set(mirad_man_pages ON)
else()
    set(mirad_man_pages OFF)
endif()

add_test(NAME install.DesktopProgram
    COMMAND ${CMAKE_COMMAND}
            -DBUILD_DIR=${CMAKE_BINARY_DIR}
            -DCONFIG=$<CONFIG>
            -DPREFIX=${CMAKE_CURRENT_BINARY_DIR}/install-test-prefix
            -DDESKTOP_FILE_VALIDATE=${MIRAD_DESKTOP_FILE_VALIDATE}
            -DAPPSTREAMCLI=${MIRAD_APPSTREAMCLI}
            -DVERSION=${PROJECT_VERSION}
            -DMAN_PAGES=${mirad_man_pages}
            -DMAN=${MIRAD_MAN}
            -P ${CMAKE_CURRENT_SOURCE_DIR}/install_check.cmake)
set_tests_properties(install.DesktopProgram PROPERTIES TIMEOUT 120)

# The simulator's manual page against its --help: every option the program
# takes is described in man/mirad-module-sim.1.scd.in.
add_test(NAME install.SimulatorManualPageOptions
    COMMAND ${CMAKE_COMMAND}
            -DPROGRAM=$<TARGET_FILE:mirad-module-sim>
            -DPAGE=${PROJECT_SOURCE_DIR}/man/mirad-module-sim.1.scd.in
            -P ${CMAKE_CURRENT_SOURCE_DIR}/install_man_options.cmake)
set_tests_properties(install.SimulatorManualPageOptions PROPERTIES TIMEOUT 60)

# The same for the console, and its desktop entry's actions against its --help.
add_test(NAME install.ConsoleManualPageOptions
    COMMAND ${CMAKE_COMMAND}
            -DPROGRAM=$<TARGET_FILE:mirad-ascii-server>
            -DPAGE=${PROJECT_SOURCE_DIR}/man/mirad-ascii-server.1.scd.in
            -DDESKTOP=${PROJECT_SOURCE_DIR}/packaging/mirad-ascii-server.desktop
            -P ${CMAKE_CURRENT_SOURCE_DIR}/install_man_options.cmake)
set_tests_properties(install.ConsoleManualPageOptions PROPERTIES TIMEOUT 60 ENVIRONMENT QT_QPA_PLATFORM=offscreen)

# The same for the gateway, and the options its service unit starts it with.
add_test(NAME install.GatewayManualPageOptions
    COMMAND ${CMAKE_COMMAND}
            -DPROGRAM=$<TARGET_FILE:mirad-ascii-gateway>
            -DPAGE=${PROJECT_SOURCE_DIR}/man/mirad-ascii-gateway.1.scd.in
            -DUNIT=${PROJECT_BINARY_DIR}/packaging/mirad-ascii-gateway.service
            -P ${CMAKE_CURRENT_SOURCE_DIR}/install_man_options.cmake)
set_tests_properties(install.GatewayManualPageOptions PROPERTIES TIMEOUT 60)
