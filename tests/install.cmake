# Install test: `cmake --install` into a temporary prefix, then checks what a
# desktop program needs there. Every name starts with "install." so
# `ctest -R install` runs just these. The rules it checks are in packaging/.

find_program(MIRAD_DESKTOP_FILE_VALIDATE desktop-file-validate)

add_test(NAME install.DesktopProgram
    COMMAND ${CMAKE_COMMAND}
            -DBUILD_DIR=${CMAKE_BINARY_DIR}
            -DCONFIG=$<CONFIG>
            -DPREFIX=${CMAKE_CURRENT_BINARY_DIR}/install-test-prefix
            -DDESKTOP_FILE_VALIDATE=${MIRAD_DESKTOP_FILE_VALIDATE}
            -P ${CMAKE_CURRENT_SOURCE_DIR}/install_check.cmake)
set_tests_properties(install.DesktopProgram PROPERTIES TIMEOUT 120)
