# Fails unless the libraries' dynamic symbol tables define exactly the public API listed
# in EXPECTED, one demangled name per line. NM is the toolchain's nm.
set(actual "")
foreach(library IN LISTS LIBRARIES)
  execute_process(COMMAND ${NM} -D --defined-only --demangle --format=just-symbols ${library}
                  OUTPUT_VARIABLE symbols COMMAND_ERROR_IS_FATAL ANY)
  string(REPLACE "\n" ";" symbols "${symbols}")
  list(APPEND actual ${symbols})
endforeach()
list(REMOVE_ITEM actual "")
list(REMOVE_DUPLICATES actual)
list(SORT actual)

file(STRINGS ${EXPECTED} expected)
list(SORT expected)

if(NOT actual STREQUAL expected)
  set(unexpected ${actual})
  list(REMOVE_ITEM unexpected ${expected})
  set(missing ${expected})
  list(REMOVE_ITEM missing ${actual})
  list(JOIN unexpected "\n  " unexpected)
  list(JOIN missing "\n  " missing)
  message(FATAL_ERROR "Exported symbols differ from the public API.\n"
                      "Unexpected:\n  ${unexpected}\nMissing:\n  ${missing}")
endif()
