# Install rules: the libraries, the headers, the CMake package and the pkg-config file.
#
# Three components, split as Debian splits a library: `runtime` (the shared libraries),
# `development` (headers, link-time files, CMake and pkg-config files) and `tool`.
include(CMakePackageConfigHelpers)

set(config_dir ${CMAKE_INSTALL_LIBDIR}/cmake/tarkel_timer)

install(TARGETS tarkel_chrono tarkel_timer EXPORT tarkel_timer_targets
        LIBRARY COMPONENT runtime NAMELINK_COMPONENT development
        ARCHIVE COMPONENT development)
if(TARGET tarkel_timer_static)
  install(TARGETS tarkel_chrono_static tarkel_timer_static ARCHIVE COMPONENT development)
endif()
install(DIRECTORY include/tarkel TYPE INCLUDE COMPONENT development)
install(EXPORT tarkel_timer_targets NAMESPACE tarkel:: DESTINATION ${config_dir}
        FILE tarkel_timer-targets.cmake COMPONENT development)

configure_package_config_file(cmake/tarkel_timer-config.cmake.in
                              tarkel_timer-config.cmake INSTALL_DESTINATION ${config_dir})
# The SONAME changes with the major version, and so does compatibility.
write_basic_package_version_file(tarkel_timer-config-version.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/tarkel_timer-config.cmake
              ${PROJECT_BINARY_DIR}/tarkel_timer-config-version.cmake
        DESTINATION ${config_dir} COMPONENT development)

# A relative libdir makes the .pc file relocatable: its prefix is found from where the
# file lies, so `cmake --install --prefix` anywhere gives a correct file. An absolute
# libdir is taken as it is.
set(pc_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(pc_prefix "${CMAKE_INSTALL_PREFIX}")
  set(pc_libdir "${CMAKE_INSTALL_LIBDIR}")
else()
  file(RELATIVE_PATH pc_up /${pc_dir} /)
  string(REGEX REPLACE "/$" "" pc_up "${pc_up}")
  set(pc_prefix "\${pcfiledir}/${pc_up}")
  set(pc_libdir "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
endif()
if(IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(pc_includedir "${CMAKE_INSTALL_INCLUDEDIR}")
else()
  set(pc_includedir "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
configure_file(cmake/tarkel-timer.pc.in tarkel-timer.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/tarkel-timer.pc DESTINATION ${pc_dir}
        COMPONENT development)
