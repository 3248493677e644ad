# Builds the Debian packages with the deb preset, in a tree of its own, and checks each
# one for what lintian checks: fields, contents in the multiarch libdir, copyright and
# changelog files, stripped binaries, the ldconfig trigger without maintainer scripts.
# Builds the consumer against the unpacked packages with pkg-config, linked to the
# shared libraries and with -static. Then runs lintian -I where it is installed, which
# may report only that the first upload closes no bug.
set(build ${WORK_DIR}/deb)
file(REMOVE_RECURSE ${build})
execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} --preset deb -B ${build}
                OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${CMAKE_COMMAND} --build ${build} OUTPUT_QUIET
                COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${CMAKE_CPACK_COMMAND} -G DEB WORKING_DIRECTORY ${build}
                OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)

execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE arch
                OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
load_cache(${build} READ_WITH_PREFIX deb_ CMAKE_INSTALL_LIBDIR CMAKE_CXX_COMPILER)
set(libdir usr/${deb_CMAKE_INSTALL_LIBDIR})
set(version ${VERSION}-1)
set(installed ${build}/installed)
file(REMOVE_RECURSE ${installed})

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
  execute_process(COMMAND dpkg-deb -x ${deb} ${installed} COMMAND_ERROR_IS_FATAL ANY)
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

  # Static libraries keep the symbol table that the linker reads.
  file(GLOB_RECURSE files LIST_DIRECTORIES false ${tree}/usr/*)
  foreach(file IN LISTS files)
    if(IS_SYMLINK ${file})
      continue()
    endif()
    execute_process(COMMAND readelf -S ${file} OUTPUT_VARIABLE sections ERROR_QUIET
                    RESULT_VARIABLE not_elf)
    set(unstripped "\\.symtab|\\.debug_")
    if(file MATCHES "\\.a$")
      set(unstripped "\\.debug_")
    endif()
    if(not_elf EQUAL 0 AND sections MATCHES "${unstripped}")
      message(FATAL_ERROR "${name}: ${file} is not stripped")
    endif()
  endforeach()
endfunction()

check_package(libtarkel-timer1 libs DEPENDS "libc6.*libstdc\\+\\+6"
              FILES ${libdir}/libtarkel_timer.so.1 ${libdir}/libtarkel_chrono.so.1
                    DEBIAN/shlibs DEBIAN/symbols
              NOT_FILES usr/include/* ${libdir}/*.so ${libdir}/*.a DEBIAN/postinst
                        DEBIAN/postrm)
file(READ ${build}/unpacked/libtarkel-timer1/DEBIAN/triggers triggers)
if(NOT triggers MATCHES "activate-noawait ldconfig")
  message(FATAL_ERROR "libtarkel-timer1 has no ldconfig trigger: '${triggers}'")
endif()
check_package(libtarkel-timer-dev libdevel DEPENDS "^libtarkel-timer1 \\(= ${version}\\)$"
              FILES usr/include/tarkel/timer.hpp usr/include/tarkel/timer_stats.hpp
                    usr/include/tarkel/chrono.hpp usr/include/tarkel/timer_fmt.hpp
                    usr/include/tarkel/detail/destructor_call.hpp
                    usr/include/tarkel/detail/cancellation_deferred.hpp
                    ${libdir}/libtarkel_timer.so ${libdir}/libtarkel_chrono.so
                    ${libdir}/libtarkel_timer.a ${libdir}/libtarkel_chrono.a
                    ${libdir}/cmake/tarkel_timer/tarkel_timer-config.cmake
                    ${libdir}/pkgconfig/tarkel-timer.pc
              NOT_FILES ${libdir}/*.so.*)
check_package(tarkel-time utils DEPENDS "^(libc6.*)?$" FILES usr/bin/tarkel-time
                                                       usr/share/man/man1/tarkel-time.1.gz
              NOT_FILES usr/lib/*)

foreach(kind IN ITEMS shared static)
  execute_process(COMMAND sh ${SOURCE_DIR}/tests/package/build_with_pkg_config.sh ${kind}
                          ${installed}/${libdir} ${deb_CMAKE_CXX_COMPILER} ""
                          ${SOURCE_DIR}/tests/package/consumer.cpp ${build}/consumer-${kind}
                  OUTPUT_VARIABLE output COMMAND_ERROR_IS_FATAL ANY)
  if(NOT output MATCHES "s wall, .*cpu_timer: [0-9.]+s wall")
    message(FATAL_ERROR "the consumer linked ${kind} against the packages printed:\n"
                        "${output}")
  endif()
endforeach()

find_program(LINTIAN lintian)
if(LINTIAN)
  file(GLOB debs ${build}/*.deb)
  execute_process(COMMAND ${LINTIAN} -I ${debs} OUTPUT_VARIABLE report ERROR_QUIET)
  message(STATUS "lintian:\n${report}")
  string(REGEX REPLACE "W: [^:]+: initial-upload-closes-no-bugs [^\n]*\n" "" unexpected
                       "${report}")
  if(unexpected)
    message(FATAL_ERROR "lintian reports more than the first upload's closing no bug")
  endif()
else()
  message(STATUS "lintian is not installed: the checks above stand in for it")
endif()
