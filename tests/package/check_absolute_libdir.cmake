# Configures the project with absolute install directories and checks that the
# generated pkg-config file names them as they are.
set(build ${WORK_DIR}/absolute-libdir)
file(REMOVE_RECURSE ${build})
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${build} -DTARKEL_TIMER_TESTS=OFF
          -DTARKEL_TIMER_EXAMPLES=OFF -DCMAKE_INSTALL_PREFIX=/opt/tarkel
          -DCMAKE_INSTALL_LIBDIR=/srv/lib64 -DCMAKE_INSTALL_INCLUDEDIR=/srv/include
  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
execute_process(
  COMMAND pkg-config --cflags --libs ${build}/tarkel-timer.pc
  OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
set(expected "-I/srv/include -L/srv/lib64 -ltarkel_timer -ltarkel_chrono")
if(NOT flags STREQUAL expected)
  message(FATAL_ERROR "pkg-config gives '${flags}', expected '${expected}'")
endif()
