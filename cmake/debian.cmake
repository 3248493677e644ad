# The Debian packages, made by CPack from the install components: `cmake --workflow
# --preset deb`, which builds with Debian's flags (cmake/debian/buildflags.cmake) and
# under /usr, so that GNUInstallDirs picks the multiarch libdir.
#
# What debhelper would add to a package, this file and finish_packages.cmake add:
# copyright and changelog files, the ldconfig trigger, shlibs and symbols files,
# stripping, and dependencies from dpkg-shlibdeps.
set(deb_release 1)
set(deb_maintainer "tarkel-timer maintainers <maintainers@tarkel-timer.org>")
set(deb_runtime_package libtarkel-timer${PROJECT_VERSION_MAJOR})
set(deb_packages runtime ${deb_runtime_package} development libtarkel-timer-dev
                 tool tarkel-time)

# Each package carries the license as its copyright file and a compressed changelog.
# They go in only with a component's own install, as CPack makes it, not in a plain one.
set(changelog ${PROJECT_BINARY_DIR}/debian/changelog.Debian)
configure_file(cmake/debian/changelog.in ${changelog} @ONLY)
add_custom_command(OUTPUT ${changelog}.gz COMMAND gzip -9nkf ${changelog}
                   DEPENDS ${changelog} VERBATIM)
add_custom_target(debian_changelog ALL DEPENDS ${changelog}.gz)
while(deb_packages)
  list(POP_FRONT deb_packages component package)
  string(TOUPPER ${component} upper)
  set(CPACK_DEBIAN_${upper}_PACKAGE_NAME ${package})
  set(doc_dir ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package})
  install(FILES LICENSE DESTINATION ${doc_dir} RENAME copyright COMPONENT ${component}
          EXCLUDE_FROM_ALL)
  install(FILES ${changelog}.gz DESTINATION ${doc_dir} COMPONENT ${component}
          EXCLUDE_FROM_ALL)
endwhile()

# A static tool is on purpose; the override says why.
if(TARKEL_TIMER_TOOLS AND TARKEL_TIMER_LINKER_MAKES_STATIC_PROGRAMS)
  install(FILES cmake/debian/tarkel-time.lintian-overrides
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME tarkel-time
          COMPONENT tool EXCLUDE_FROM_ALL)
endif()

set(CPACK_PACKAGE_NAME tarkel-timer)
set(CPACK_PACKAGE_VENDOR tarkel)
set(CPACK_PACKAGE_CONTACT "${deb_maintainer}")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime development tool)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${deb_release})

# CPack's own stripping keeps the .comment sections, and its dependency scan adds
# postinst and postrm scripts that call ldconfig, which the trigger replaces. So the
# staged files are stripped, and their dependencies found, as debhelper does it.
set(CPACK_STRIP_FILES OFF)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/debian/finish_packages.cmake)
set(CPACK_TARKEL_STRIP ${CMAKE_STRIP})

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
# The trigger has ldconfig update its cache. The symbols file, which packaging checks
# against the libraries' exports, gives each symbol the version that brought it, so
# that a program depends on the oldest package with every symbol it uses; the shlibs
# file is for tools that read no symbols files.
configure_file(cmake/debian/shlibs.in debian/shlibs @ONLY)
configure_file(cmake/debian/symbols.in debian/symbols.in @ONLY)
set(CPACK_TARKEL_SYMBOLS ${PROJECT_BINARY_DIR}/debian/symbols.in)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/cmake/debian/triggers ${PROJECT_BINARY_DIR}/debian/shlibs)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS
    "${deb_runtime_package} (= ${PROJECT_VERSION}-${deb_release})")
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "wall-clock and processor-time measurement library (development)
${about}

This package holds the C++ headers, the shared and static link-time
libraries, and the CMake and pkg-config files.")

set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_TOOL_DESCRIPTION "run a command and report its wall-clock and processor time
tarkel-time runs a command, as time(1) does, and reports the wall-clock time
it took, the processor time and the memory it used, in tarkel-timer's
one-line report language.")
include(CPack)
