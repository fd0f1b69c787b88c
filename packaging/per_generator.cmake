# Every archive entry carries the source's date, as UTC (a zip stores local
# times), so that a package is a function of the source alone.
set(ENV{SOURCE_DATE_EPOCH} ${CPACK_TARVOMEX_SOURCE_DATE_EPOCH})
set(ENV{TZ} UTC)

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
