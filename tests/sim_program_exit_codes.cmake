# Runs mirad-module-sim with options it must refuse (exit code 2, a reason on
# standard error) and with --help (exit code 0, every option on standard output).
# cmake -DPROGRAM=<path to mirad-module-sim> -P sim_program_exit_codes.cmake

function(expect_refusal)
    execute_process(COMMAND ${PROGRAM} ${ARGN}
        RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 20)
    if(NOT code EQUAL 2)
        message(FATAL_ERROR "'${ARGN}': exit code ${code}, expected 2")
    endif()
    if(err STREQUAL "")
        message(FATAL_ERROR "'${ARGN}': nothing on standard error")
    endif()
endfunction()

expect_refusal(--port abc)
expect_refusal(--port 65536)
expect_refusal(--port 0)
expect_refusal(--terminator crlf)
expect_refusal(--no-such-option)
expect_refusal(--password)
expect_refusal(--split 0)
expect_refusal(--split-gap 40)
expect_refusal(--split 4 --split-gap -1)
expect_refusal(--receive-buffer 0)

execute_process(COMMAND ${PROGRAM} --help
    RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 20)
if(NOT code EQUAL 0)
    message(FATAL_ERROR "--help: exit code ${code}, expected 0")
endif()
foreach(option --host --port --password --terminator --inputs-demo --quiet --split --split-gap --receive-buffer)
    string(FIND "${out}" "${option}" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "--help does not mention ${option}")
    endif()
endforeach()
