# Run by CPack on the staged components before it makes the Debian packages, to do what
# debhelper does: strips the binaries with dh_strip's options, writes the symbols file
# of a package with shared libraries as dh_makeshlibs does, failing where the libraries'
# exports differ from it, and sets each package's Depends from dpkg-shlibdeps.
foreach(tool IN ITEMS dpkg-shlibdeps dpkg-gensymbols)
  find_program(${tool} ${tool})
  if(NOT ${tool})
    message(FATAL_ERROR "The Debian packages need ${tool}: install dpkg-dev "
                        "(apt-get install dpkg-dev)")
  endif()
endforeach()
find_program(readelf readelf REQUIRED)

# The dpkg tools run in a source tree's root, which they recognise by debian/control.
set(work ${CPACK_TOPLEVEL_DIRECTORY}/debian-tools)
file(WRITE ${work}/debian/control "")

function(strip_file file)
  set(options --remove-section=.comment --remove-section=.note)
  if(file MATCHES "\\.a$")
    list(APPEND options --strip-debug --enable-deterministic-archives)
  elseif(file MATCHES "\\.so(\\.[0-9]+)*$")
    list(APPEND options --strip-unneeded)
  endif()
  execute_process(COMMAND ${CPACK_TARKEL_STRIP} ${options} ${file} COMMAND_ERROR_IS_FATAL ANY)
endfunction()

# Writes the package's DEBIAN/symbols, with mangled names, from the template.
function(write_symbols component package staged libraries)
  set(symbols ${work}/${component}/symbols)
  file(MAKE_DIRECTORY ${work}/${component})
  list(TRANSFORM libraries PREPEND -e)
  execute_process(COMMAND ${dpkg-gensymbols} -p${package} -P${staged}
                          -v${CPACK_PACKAGE_VERSION} -I${CPACK_TARKEL_SYMBOLS} -O${symbols}
                          -c4 ${libraries}
                  WORKING_DIRECTORY ${work} RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "dpkg-gensymbols failed. A diff above means that the libraries' "
                        "exports differ from cmake/debian/symbols.in: list each new symbol "
                        "there with the version that brings it.")
  endif()
  string(TOUPPER ${component} upper)
  set(CPACK_DEBIAN_${upper}_PACKAGE_CONTROL_EXTRA
      ${CPACK_DEBIAN_${upper}_PACKAGE_CONTROL_EXTRA} ${symbols} PARENT_SCOPE)
endfunction()

# Adds what the package's dynamically linked files need to its Depends. Its own
# libraries come from the staged tree and bring no dependency. dpkg-shlibdeps knows the
# tree by its DEBIAN folder, which is there only while it runs.
function(add_shared_library_depends component staged binaries)
  file(MAKE_DIRECTORY ${staged}/DEBIAN)
  execute_process(COMMAND ${dpkg-shlibdeps} -O --ignore-missing-info ${binaries}
                  WORKING_DIRECTORY ${work} OUTPUT_VARIABLE substvars
                  COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE ${staged}/DEBIAN)
  if(NOT substvars MATCHES "shlibs:Depends=([^\n]*)")
    message(FATAL_ERROR "dpkg-shlibdeps found no dependencies for ${binaries}")
  endif()
  string(TOUPPER ${component} upper)
  set(depends CPACK_DEBIAN_${upper}_PACKAGE_DEPENDS)
  if(${depends})
    set(${depends} "${${depends}}, ${CMAKE_MATCH_1}" PARENT_SCOPE)
  else()
    set(${depends} "${CMAKE_MATCH_1}" PARENT_SCOPE)
  endif()
endfunction()

foreach(component IN LISTS CPACK_COMPONENTS_ALL)
  set(staged ${CPACK_TEMPORARY_DIRECTORY}/${component})
  file(GLOB_RECURSE files LIST_DIRECTORIES false ${staged}/*)
  set(libraries "")
  set(dynamic "")
  foreach(file IN LISTS files)
    if(IS_SYMLINK ${file})
      continue()
    endif()
    file(READ ${file} magic LIMIT 4 HEX)
    if(NOT magic STREQUAL "7f454c46" AND NOT file MATCHES "\\.a$")
      continue()
    endif()
    strip_file(${file})
    if(file MATCHES "\\.so(\\.[0-9]+)+$")
      list(APPEND libraries ${file})
    endif()
    execute_process(COMMAND ${readelf} --dynamic ${file} OUTPUT_VARIABLE dynamic_section
                    ERROR_QUIET)
    if(dynamic_section MATCHES "\\(NEEDED\\)")
      list(APPEND dynamic ${file})
    endif()
  endforeach()
  string(TOUPPER ${component} upper)
  set(package ${CPACK_DEBIAN_${upper}_PACKAGE_NAME})
  if(libraries)
    write_symbols(${component} ${package} ${staged} "${libraries}")
  endif()
  if(dynamic)
    add_shared_library_depends(${component} ${staged} "${dynamic}")
  endif()
endforeach()
