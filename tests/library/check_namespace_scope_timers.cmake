# Runs PROGRAM, through EMULATOR where one is given, and fails unless the report it
# formatted before main reached standard output, followed by one report at exit on each
# of standard output and standard error.
execute_process(COMMAND ${EMULATOR} ${PROGRAM} RESULT_VARIABLE status
                OUTPUT_VARIABLE out ERROR_VARIABLE err)
set(seconds "[0-9]+\\.[0-9][0-9][0-9][0-9][0-9][0-9]")
set(report " ${seconds}s wall, ${seconds}s user \\+ ${seconds}s system = ${seconds}s CPU "
           "\\(([0-9]+\\.[0-9]|n/a)%\\)\n")
string(CONCAT report ${report})
set(formatted "before main: 2.000s wall, 1.500s user \\+ 0.500s system = 2.000s CPU "
              "\\(100.0%\\)\n")
string(CONCAT formatted ${formatted})
if(NOT status EQUAL 0 OR NOT out MATCHES "^${formatted}${report}$"
   OR NOT err MATCHES "^${report}$")
  message(FATAL_ERROR "Exit status ${status}\nStandard output:\n${out}\n"
                      "Standard error:\n${err}")
endif()
