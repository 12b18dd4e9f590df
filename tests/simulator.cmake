# Tests of the simulated module (tools/). Every name starts with "sim." so
# `ctest -R sim` runs just these.

add_executable(sim_core_tests
    sim_framer_test.cpp
    sim_responder_test.cpp
    sim_state_test.cpp
)
# The console's protocol library checks that its commands and decoding fit the module.
target_link_libraries(sim_core_tests PRIVATE mirad_sim_core mirad_protocol GTest::gtest_main)
gtest_discover_tests(sim_core_tests TEST_PREFIX "sim.")

add_executable(sim_qt_tests
    sim_qt_main.cpp
    sim_command_line_test.cpp
    sim_field_test.cpp
    sim_module_test.cpp
)
target_link_libraries(sim_qt_tests PRIVATE mirad_sim_qt mirad_event_wait GTest::gtest)
gtest_discover_tests(sim_qt_tests
    TEST_PREFIX "sim."
    PROPERTIES ENVIRONMENT QT_QPA_PLATFORM=offscreen
    DISCOVERY_TIMEOUT 30)

add_test(NAME sim.program.ExitCodes
    COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:mirad-module-sim>
            -P ${CMAKE_CURRENT_SOURCE_DIR}/sim_program_exit_codes.cmake)
