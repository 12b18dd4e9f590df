# Checks that a program's manual page describes every option its --help
# lists, each as a bold "*--option*" entry in the scdoc source, so that an
# option added to the program without a word in the page fails here.
#
# cmake -DPROGRAM=<mirad-module-sim> -DPAGE=<mirad-module-sim.1.scd.in>
#       [-DDESKTOP=<entry.desktop>] [-DUNIT=<program.service>] -P install_man_options.cmake
#
# With DESKTOP, every option the desktop entry's Exec lines use must be one
# --help lists too; with UNIT, every option of the service unit's ExecStart
# lines.

cmake_minimum_required(VERSION 3.25)

foreach(var PROGRAM PAGE)
    if(NOT ${var})
        message(FATAL_ERROR "${var} is not set")
    endif()
endforeach()

execute_process(COMMAND "${PROGRAM}" --help
    RESULT_VARIABLE code OUTPUT_VARIABLE help ERROR_VARIABLE err TIMEOUT 20)
if(NOT code EQUAL 0)
    message(FATAL_ERROR "${PROGRAM} --help: exit code ${code}\n${help}${err}")
endif()

# Option names as QCommandLineParser lists them: "-h, --help", "--port <port>".
string(REGEX MATCHALL "(^|[ \t\n,])--[a-z][a-z0-9-]*" found "${help}")
set(options)
foreach(match IN LISTS found)
    string(REGEX REPLACE "^[ \t\n,]" "" option "${match}")
    list(APPEND options "${option}")
endforeach()
list(REMOVE_DUPLICATES options)
if(NOT "--port" IN_LIST options OR NOT "--help" IN_LIST options)
    message(FATAL_ERROR "no option list in the --help output:\n${help}")
endif()

file(READ "${PAGE}" page)
set(missing)
foreach(option IN LISTS options)
    string(FIND "${page}" "*${option}*" at)
    if(at EQUAL -1)
        list(APPEND missing "${option}")
    endif()
endforeach()
if(missing)
    list(JOIN missing ", " missing_text)
    message(FATAL_ERROR "${PAGE} does not describe: ${missing_text} "
                        "(an entry \"*--option* _value_\" under OPTIONS)")
endif()
list(JOIN options " " options_text)
message(STATUS "the manual page describes all of: ${options_text}")

# Every option a file starts the program with (its lines that match
# line_regex) must be one --help lists.
function(check_started_options file line_regex what)
    file(STRINGS "${file}" lines REGEX "${line_regex}")
    if(NOT lines)
        message(FATAL_ERROR "${file}: no line matches ${line_regex}")
    endif()
    set(unknown)
    foreach(line IN LISTS lines)
        string(REGEX MATCHALL "[ \t]--[a-z][a-z0-9-]*" used "${line}")
        foreach(match IN LISTS used)
            string(STRIP "${match}" option)
            if(NOT option IN_LIST options)
                list(APPEND unknown "${option}")
            endif()
        endforeach()
    endforeach()
    if(unknown)
        list(JOIN unknown ", " unknown_text)
        message(FATAL_ERROR "${file} starts the program with options --help does not list: ${unknown_text}")
    endif()
    message(STATUS "the ${what} uses only options --help lists")
endfunction()

if(DESKTOP)
    check_started_options("${DESKTOP}" "^Exec=" "desktop entry")
endif()
if(UNIT)
    check_started_options("${UNIT}" "^ExecStart=" "service unit")
endif()
