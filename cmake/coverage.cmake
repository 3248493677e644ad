# The coverage summary of the project's own code, from the counts that the instrumented
# programs leave in the build tree. gcov reads only the counts of the compiler that wrote
# them, and gcovr sums them up per source.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  message(FATAL_ERROR " TARKEL_TIMER_COVERAGE needs g++, whose gcov reads the counts")
endif()
string(REGEX MATCH "^[0-9]+" major "${CMAKE_CXX_COMPILER_VERSION}")
find_program(TARKEL_TIMER_GCOV NAMES gcov-${major} gcov)
find_program(TARKEL_TIMER_GCOVR gcovr)
if(NOT TARKEL_TIMER_GCOV OR NOT TARKEL_TIMER_GCOVR)
  # The leading space keeps CMake from wrapping the line.
  message(FATAL_ERROR " The coverage summary needs gcov and gcovr: apt-get install gcovr")
endif()

# `cmake --build <tree> --target coverage_summary`, after the tests: a table of the lines
# and branches run per source, and the same line by line in coverage/index.html. Counts
# add up over runs until the .gcda files are deleted.
set(report_dir ${PROJECT_BINARY_DIR}/coverage)
set(gcovr ${TARKEL_TIMER_GCOVR} --gcov-executable ${TARKEL_TIMER_GCOV}
          --root ${PROJECT_SOURCE_DIR} --object-directory ${PROJECT_BINARY_DIR}
          --filter ${PROJECT_SOURCE_DIR}/src/ --filter ${PROJECT_SOURCE_DIR}/include/
          --filter ${PROJECT_SOURCE_DIR}/tools/
          --exclude-unreachable-branches --exclude-throw-branches)
add_custom_target(
  coverage_summary
  COMMAND ${CMAKE_COMMAND} -E make_directory ${report_dir}
  COMMAND ${gcovr} --txt --print-summary --html-details ${report_dir}/index.html
  USES_TERMINAL VERBATIM)
