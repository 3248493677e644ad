# Makes the Debian package in the build folder, as the README shows, and checks its
# control fields and contents.
execute_process(COMMAND cpack -G DEB -B ${WORK_DIR}/deb WORKING_DIRECTORY ${BUILD_DIR}
                OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
file(GLOB deb ${WORK_DIR}/deb/*.deb)
list(LENGTH deb count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "expected one .deb, found: ${deb}")
endif()

function(expect_field field pattern)
  execute_process(COMMAND dpkg-deb --field ${deb} ${field} OUTPUT_VARIABLE value
                  COMMAND_ERROR_IS_FATAL ANY)
  if(NOT value MATCHES "${pattern}")
    message(FATAL_ERROR "${field}: '${value}' does not match '${pattern}'")
  endif()
endfunction()
expect_field(Package "^tarkel-timer\n$")
expect_field(Version "^${VERSION}\n$")
expect_field(Description "processor-time measurement.*\n .*one-line")
expect_field(Depends "libc6.*libstdc\\+\\+6")

execute_process(COMMAND dpkg-deb --contents ${deb} OUTPUT_VARIABLE contents
                COMMAND_ERROR_IS_FATAL ANY)
foreach(file IN ITEMS libtarkel_timer.so.1 include/tarkel/timer.hpp bin/tarkel-time
                      tarkel_timer-config.cmake pkgconfig/tarkel-timer.pc)
  string(FIND "${contents}" "${file}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${file} is missing from the package:\n${contents}")
  endif()
endforeach()
