# Configures the project as on a machine without GoogleTest. A plain configure leaves
# the tests out with one line saying so, and still builds the libraries, the demo and
# the tool; asking for the tests fails with a line naming the package to install.
set(build ${WORK_DIR}/without-googletest)
file(REMOVE_RECURSE ${build})
set(configure ${CMAKE_COMMAND} -S ${SOURCE_DIR} -G ${GENERATOR} -DCMAKE_CXX_COMPILER=${CXX}
              -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DTARKEL_TIMER_BENCHMARKS=OFF)

execute_process(COMMAND ${configure} -B ${build} OUTPUT_VARIABLE output
                COMMAND_ERROR_IS_FATAL ANY)
if(NOT output MATCHES "GoogleTest not found: the tests are left out [^\n]*libgtest-dev")
  message(FATAL_ERROR "no note that the tests are left out:\n${output}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${build} OUTPUT_QUIET
                COMMAND_ERROR_IS_FATAL ANY)
foreach(program IN ITEMS examples/tarkel_timer_demo tools/tarkel-time)
  if(NOT EXISTS ${build}/${program})
    message(FATAL_ERROR "${program} was not built")
  endif()
endforeach()

execute_process(COMMAND ${configure} -B ${build}-asked -DTARKEL_TIMER_TESTS=ON
                RESULT_VARIABLE failed OUTPUT_QUIET ERROR_VARIABLE errors)
if(NOT failed OR NOT errors MATCHES "install libgtest-dev")
  message(FATAL_ERROR "asking for the tests without GoogleTest gave:\n${errors}")
endif()
