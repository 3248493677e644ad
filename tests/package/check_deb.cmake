# Builds the Debian packages as the deb preset does, in a tree of its own under /usr,
# with the platform's default toolchain as Debian builds them (clang 14's llvm-strip
# cannot strip a static glibc program), and checks each one for what lintian checks: fields, contents in the multiarch libdir,
# copyright and changelog files, stripped binaries and the ldconfig trigger. Then runs
# lintian itself where it is installed, and fails on any error it reports.
set(build ${WORK_DIR}/deb)
file(REMOVE_RECURSE ${build})
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${build} -G ${GENERATOR}
          -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr
          -DTARKEL_TIMER_TESTS=OFF -DTARKEL_TIMER_EXAMPLES=OFF -DTARKEL_TIMER_BENCHMARKS=OFF
  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${CMAKE_COMMAND} --build ${build} OUTPUT_QUIET
                COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND cpack -G DEB WORKING_DIRECTORY ${build} OUTPUT_QUIET
                COMMAND_ERROR_IS_FATAL ANY)

execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE arch
                OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
# The platform's multiarch libdir, which the calling build's target may not share.
execute_process(COMMAND dpkg-architecture -qDEB_HOST_MULTIARCH OUTPUT_VARIABLE multiarch
                OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
set(libdir usr/lib/${multiarch})
set(version ${VERSION}-1)

function(check_package name section)
  cmake_parse_arguments(PARSE_ARGV 2 expect "" "DEPENDS" "FILES;NOT_FILES")
  set(deb ${build}/${name}_${version}_${arch}.deb)
  if(NOT EXISTS ${deb})
    message(FATAL_ERROR "no ${deb}")
  endif()
  foreach(field IN ITEMS Package Version Section Depends)
    execute_process(COMMAND dpkg-deb --field ${deb} ${field} OUTPUT_VARIABLE ${field}
                    OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  endforeach()
  if(NOT Package STREQUAL name OR NOT Version STREQUAL version
     OR NOT Section STREQUAL section OR NOT Depends MATCHES "${expect_DEPENDS}")
    message(FATAL_ERROR "${name}: fields '${Package}' '${Version}' '${Section}' "
                        "'${Depends}'")
  endif()

  set(tree ${build}/unpacked/${name})
  file(REMOVE_RECURSE ${tree})
  file(MAKE_DIRECTORY ${tree})
  execute_process(COMMAND dpkg-deb -x ${deb} ${tree} COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND dpkg-deb -e ${deb} ${tree}/DEBIAN COMMAND_ERROR_IS_FATAL ANY)
  foreach(file IN LISTS expect_FILES ITEMS usr/share/doc/${name}/copyright
                                           usr/share/doc/${name}/changelog.Debian.gz)
    if(NOT EXISTS ${tree}/${file} AND NOT IS_SYMLINK ${tree}/${file})
      message(FATAL_ERROR "${name} lacks ${file}")
    endif()
  endforeach()
  foreach(file IN LISTS expect_NOT_FILES)
    file(GLOB_RECURSE found RELATIVE ${tree} ${tree}/${file})
    if(found)
      message(FATAL_ERROR "${name} should not hold ${found}")
    endif()
  endforeach()

  file(GLOB_RECURSE files LIST_DIRECTORIES false ${tree}/usr/*)
  foreach(file IN LISTS files)
    if(IS_SYMLINK ${file})
      continue()
    endif()
    execute_process(COMMAND readelf -S ${file} OUTPUT_VARIABLE sections ERROR_QUIET
                    RESULT_VARIABLE not_elf)
    if(not_elf EQUAL 0 AND sections MATCHES "\\.symtab|\\.debug_")
      message(FATAL_ERROR "${name}: ${file} is not stripped")
    endif()
  endforeach()
endfunction()

check_package(libtarkel-timer1 libs DEPENDS "libc6.*libstdc\\+\\+6"
              FILES ${libdir}/libtarkel_timer.so.1 ${libdir}/libtarkel_chrono.so.1 DEBIAN/shlibs
              NOT_FILES usr/include/* ${libdir}/*.so)
file(READ ${build}/unpacked/libtarkel-timer1/DEBIAN/triggers triggers)
if(NOT triggers MATCHES "activate-noawait ldconfig")
  message(FATAL_ERROR "libtarkel-timer1 has no ldconfig trigger: '${triggers}'")
endif()
check_package(libtarkel-timer-dev libdevel DEPENDS "^libtarkel-timer1 \\(= ${version}\\)$"
              FILES usr/include/tarkel/timer.hpp usr/include/tarkel/chrono.hpp
                    ${libdir}/libtarkel_timer.so ${libdir}/libtarkel_chrono.so
                    ${libdir}/cmake/tarkel_timer/tarkel_timer-config.cmake
                    ${libdir}/pkgconfig/tarkel-timer.pc
              NOT_FILES ${libdir}/*.so.*)
check_package(tarkel-time utils DEPENDS "^(libc6.*)?$" FILES usr/bin/tarkel-time
                                                       usr/share/man/man1/tarkel-time.1.gz
              NOT_FILES usr/lib/*)

find_program(LINTIAN lintian)
if(LINTIAN)
  file(GLOB debs ${build}/*.deb)
  execute_process(COMMAND ${LINTIAN} ${debs} OUTPUT_VARIABLE report ERROR_QUIET)
  message(STATUS "lintian:\n${report}")
  if(report MATCHES "(^|\n)E: ")
    message(FATAL_ERROR "lintian reports errors")
  endif()
else()
  message(STATUS "lintian is not installed: the checks above stand in for it")
endif()
