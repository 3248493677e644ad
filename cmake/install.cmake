# Install rules, the CMake package, the pkg-config file and the Debian packages.
#
# Three components, split as Debian splits a library: `runtime` (the shared libraries),
# `development` (headers, link-time files, CMake and pkg-config files) and `tool`.
include(CMakePackageConfigHelpers)

set(config_dir ${CMAKE_INSTALL_LIBDIR}/cmake/tarkel_timer)

install(TARGETS tarkel_chrono tarkel_timer EXPORT tarkel_timer_targets
        LIBRARY COMPONENT runtime NAMELINK_COMPONENT development
        ARCHIVE COMPONENT development)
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

# Debian packages: `cmake --workflow --preset deb`, which installs under /usr so that
# GNUInstallDirs picks the multiarch libdir.
set(deb_release 1)
set(deb_maintainer "tarkel-timer maintainers <maintainers@tarkel-timer.org>")
set(deb_packages runtime libtarkel-timer${PROJECT_VERSION_MAJOR} development
                 libtarkel-timer-dev tool tarkel-time)

# Each package carries the license as its copyright file and a compressed changelog.
# They go in only with a component's own install, as CPack makes it, not in a plain one.
configure_file(cmake/debian/changelog.in changelog.Debian @ONLY)
execute_process(COMMAND gzip -9nc ${PROJECT_BINARY_DIR}/changelog.Debian
                OUTPUT_FILE ${PROJECT_BINARY_DIR}/changelog.Debian.gz COMMAND_ERROR_IS_FATAL ANY)
while(deb_packages)
  list(POP_FRONT deb_packages component package)
  string(TOUPPER ${component} upper)
  set(CPACK_DEBIAN_${upper}_PACKAGE_NAME ${package})
  set(doc_dir ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package})
  install(FILES LICENSE DESTINATION ${doc_dir} RENAME copyright COMPONENT ${component}
          EXCLUDE_FROM_ALL)
  install(FILES ${PROJECT_BINARY_DIR}/changelog.Debian.gz DESTINATION ${doc_dir}
          COMPONENT ${component} EXCLUDE_FROM_ALL)
endwhile()

set(CPACK_PACKAGE_NAME tarkel-timer)
set(CPACK_PACKAGE_VENDOR tarkel)
set(CPACK_PACKAGE_CONTACT "${deb_maintainer}")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime development tool)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${deb_release})
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")

# Each description is a synopsis, then paragraphs that CPack indents as Debian asks. No
# package-wide summary: CPack would put it before every package's own synopsis.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "")
set(about "tarkel-timer measures how long a stretch of a program takes: wall-clock
time, and processor time split into user and system. It turns a measurement
into a one-line report under a small format language.")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "wall-clock and processor-time measurement library
${about}

This package holds the shared libraries.")
# The shared libraries come with the trigger that has ldconfig update its cache.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/cmake/debian/triggers)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS
    "libtarkel-timer${PROJECT_VERSION_MAJOR} (= ${PROJECT_VERSION}-${deb_release})")
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "wall-clock and processor-time measurement library (development)
${about}

This package holds the C++ headers, the link-time libraries, and the CMake
and pkg-config files.")

set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_TOOL_DESCRIPTION "run a command and report its wall-clock and processor time
tarkel-time runs a command, as time(1) does, and reports the wall-clock time
it took, the processor time and the memory it used, in tarkel-timer's
one-line report language.")
include(CPack)
