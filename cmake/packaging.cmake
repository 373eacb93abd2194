# Installation of the manual and the examples, and the Debian package built by `cpack -G DEB`.
# Only the program, its manual and the example configurations are installed; tests and benchmarks
# have no install rules. Paths come from GNUInstallDirs (included at the top level).

# Installing and packaging take what is built instead of building every target first: the package
# holds only the program, so the test binaries need not be up to date (or even build) to make it.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

install(FILES ${PROJECT_SOURCE_DIR}/man/cardroll.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
file(GLOB cardroll_examples CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/examples/*.json)
install(FILES ${cardroll_examples} ${PROJECT_SOURCE_DIR}/examples/README.md
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

set(CPACK_PACKAGE_NAME cardroll)
set(CPACK_PACKAGE_VENDOR "cardroll developers")
set(CPACK_PACKAGE_CONTACT "cardroll developers <cardroll@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "list the card printings stored in a MySQL or MariaDB database")
set(CPACK_PACKAGE_DESCRIPTION
    "cardroll reads config.json from the current directory, connects to the MySQL
or MariaDB server it names over TCP or a Unix-domain socket, optionally with
TLS, and prints the Name of every row of the table CardPrinting, one per line.
It carries its own MySQL client and needs no client library.")
set(CPACK_GENERATOR DEB)
# CPACK_PACKAGING_INSTALL_PREFIX is /usr for the .deb only; see cpack_options.cmake.
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/cpack_options.cmake)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The runtime libraries (OpenSSL, libsodium, Abseil, the C++ runtime) are found by
# dpkg-shlibdeps from the binary itself, so the list cannot go stale.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Debian keeps manual pages compressed; the plain page is what `cmake --install` puts elsewhere.
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/compress_manual.cmake)
set(CPACK_CARDROLL_MANDIR ${CMAKE_INSTALL_MANDIR})  # read by compress_manual.cmake

set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build[^/]*/" "/_CPack_Packages/" "\\\\.deb$")

include(CPack)

if(CARDROLL_TESTS)
  # Alone: it may relink the program that the other tests are running.
  add_test(NAME package_check
           COMMAND ${PROJECT_SOURCE_DIR}/scripts/check-package ${PROJECT_BINARY_DIR})
  set_tests_properties(package_check PROPERTIES
    LABELS package TIMEOUT 300 RUN_SERIAL TRUE ENVIRONMENT "CMAKE=${CMAKE_COMMAND};CPACK=${CMAKE_CPACK_COMMAND}")
endif()
