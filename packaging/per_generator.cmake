# Each Linux package takes its own component: the Debian layout under /usr,
# or the portable program with its documents at the top of the tarball.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_COMPONENTS_ALL debian)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
elseif(CPACK_GENERATOR STREQUAL "TGZ")
  set(CPACK_COMPONENTS_ALL portable)
  set(CPACK_PACKAGING_INSTALL_PREFIX /)
  set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
  set(CPACK_PACKAGE_FILE_NAME tarvomex-${CPACK_PACKAGE_VERSION}-linux-${CPACK_TARVOMEX_PROCESSOR})
endif()
