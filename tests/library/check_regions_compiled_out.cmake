# Fails unless regions under TARKEL_TIMER_NO_REGIONS compile to the same machine code as
# no regions, while regions switched on compile to other code. CXX, OBJCOPY, INCLUDE,
# SOURCE and WORK_DIR come from the test.
file(MAKE_DIRECTORY ${WORK_DIR})
foreach(variant IN ITEMS NO_REGIONS PLAIN WITH_REGIONS)
  execute_process(COMMAND ${CXX} -std=c++17 -O2 -D${variant} -I${INCLUDE} -c ${SOURCE}
                          -o ${WORK_DIR}/${variant}.o
                  COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND ${OBJCOPY} -O binary --only-section=.text
                          ${WORK_DIR}/${variant}.o ${WORK_DIR}/${variant}.text
                  COMMAND_ERROR_IS_FATAL ANY)
  file(READ ${WORK_DIR}/${variant}.text code_${variant} HEX)
endforeach()
if(code_NO_REGIONS STREQUAL "")
  message(FATAL_ERROR "The function compiled to no code")
endif()
if(NOT code_NO_REGIONS STREQUAL code_PLAIN)
  message(FATAL_ERROR "Regions compiled away differ from no regions:\n"
                      "${code_NO_REGIONS}\n${code_PLAIN}")
endif()
if(code_WITH_REGIONS STREQUAL code_PLAIN)
  message(FATAL_ERROR "Regions switched on compiled to the code of no regions")
endif()
