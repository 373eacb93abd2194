# Read by cpack once per generator. The Debian package installs under /usr; the source archive keeps
# the tree at its top, so it gets no prefix.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
endif()
