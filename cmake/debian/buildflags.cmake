# Debian's build flags, which the deb preset reads before the compiler is enabled
# (CMAKE_PROJECT_TOP_LEVEL_INCLUDES): the hardening that DEB_BUILD_MAINT_OPTIONS asks
# dpkg-buildflags for, as debhelper hands them to CMake.
find_program(DPKG_BUILDFLAGS dpkg-buildflags)
if(NOT DPKG_BUILDFLAGS)
  # The leading space keeps CMake from wrapping the line.
  message(FATAL_ERROR " The Debian packages need dpkg-dev: apt-get install dpkg-dev")
endif()
foreach(flags IN ITEMS CPPFLAGS CXXFLAGS LDFLAGS)
  # Run from the source tree, which dpkg-buildflags maps to `.` in the debug information.
  execute_process(COMMAND ${DPKG_BUILDFLAGS} --get ${flags}
                  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR} OUTPUT_VARIABLE ${flags}
                  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
endforeach()
# CMake reads no CPPFLAGS; debhelper adds them to the compiler flags too.
set(CMAKE_CXX_FLAGS_INIT "${CPPFLAGS} ${CXXFLAGS}")
foreach(kind IN ITEMS EXE SHARED MODULE)
  set(CMAKE_${kind}_LINKER_FLAGS_INIT "${LDFLAGS}")
endforeach()
