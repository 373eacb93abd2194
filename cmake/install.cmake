# `cmake --install`: the program, and unless CARDROLL_INSTALL_DOCS is off its manual and the example
# configurations. The Debian package turns that off and installs them through debhelper instead.
# Tests and benchmarks have no install rules.
include(GNUInstallDirs)
option(CARDROLL_INSTALL_DOCS "Install the manual and the examples with the program" ON)

# Installing takes what is built instead of building every target first, so the test binaries need
# not be up to date (or even build) to install the program.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

install(TARGETS cardroll RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(CARDROLL_INSTALL_DOCS)
  install(FILES ${PROJECT_SOURCE_DIR}/man/cardroll.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  file(GLOB cardroll_examples CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/examples/*.json)
  install(FILES ${cardroll_examples} ${PROJECT_SOURCE_DIR}/examples/README.md
          DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
endif()

# Builds the Debian package twice with dpkg-buildpackage and checks it (scripts/check-package). Alone:
# it builds and lints for minutes and runs a MariaDB of its own. Not in the sanitizer build, which
# would only repeat it: the package build takes nothing from this build directory.
if(CARDROLL_TESTS AND NOT CARDROLL_SANITIZE)
  add_test(NAME package_check COMMAND ${PROJECT_SOURCE_DIR}/scripts/check-package)
  # Exit status 77: a tool or a Build-Depends is missing, which the script names.
  set_tests_properties(package_check PROPERTIES LABELS package TIMEOUT 1500 RUN_SERIAL TRUE SKIP_RETURN_CODE 77)
endif()
