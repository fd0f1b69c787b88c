# Install rules and the release packages: on Linux a Debian package and the
# portable tarball, on Windows a zip.
include(GNUInstallDirs)

set(CPACK_PACKAGE_NAME tarvomex)
set(CPACK_PACKAGE_VENDOR "The tarvomex developers")
set(CPACK_PACKAGE_CONTACT "The tarvomex developers <developers@tarvomex.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "joke dialogue in Russian that urges you to buy an elephant")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
include(cmake/source_date.cmake)
set(CPACK_TARVOMEX_SOURCE_DATE_EPOCH ${TARVOMEX_SOURCE_DATE_EPOCH})
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/packaging/per_generator.cmake)
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/before_packaging.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/after_packaging.cmake)

# The archives carry the players' README, not the developers' one.
include(cmake/player_readme.cmake)

if(WIN32)
  write_player_readme(windows ${PROJECT_BINARY_DIR}/README.txt)
  # Windows readers expect CR LF line ends.
  file(READ LICENSE text)
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE ${PROJECT_BINARY_DIR}/LICENSE.txt "${text}")
  install(FILES ${PROJECT_BINARY_DIR}/LICENSE.txt ${PROJECT_BINARY_DIR}/README.txt DESTINATION .)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS LICENSE)
  install(TARGETS tarvomex RUNTIME DESTINATION .)
  find_program(TARVOMEX_ZIP zip DOC "Info-ZIP's zip, which makes the Windows archive")
  set(CPACK_TARVOMEX_ZIP ${TARVOMEX_ZIP})
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME tarvomex-${PROJECT_VERSION}-windows-x86)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
  include(CPack)
  return()
endif()

# The manual page and the changelog as Debian ships them: compressed at the
# highest level, without a time stamp.
set(compressed)
foreach(source man/tarvomex.6 man/ru/tarvomex.6 packaging/changelog)
  set(output ${PROJECT_BINARY_DIR}/${source}.gz)
  get_filename_component(folder ${output} DIRECTORY)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}
    COMMAND gzip -9nc ${PROJECT_SOURCE_DIR}/${source} > ${output}
    DEPENDS ${source} VERBATIM)
  list(APPEND compressed ${output})
endforeach()
add_custom_target(compressed_documents ALL DEPENDS ${compressed})
# The install takes them beside the program, so building the program alone
# (as the README's build line does) makes them too.
add_dependencies(tarvomex compressed_documents)

# Two layouts of the same files: GNU directories for `cmake --install`, and
# Debian's, with the game in /usr/games, for the package.
macro(install_layout component program_directory)
  install(TARGETS tarvomex RUNTIME DESTINATION ${program_directory} COMPONENT ${component} ${ARGN})
  install(FILES ${PROJECT_BINARY_DIR}/man/tarvomex.6.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man6
          COMPONENT ${component} ${ARGN})
  install(FILES ${PROJECT_BINARY_DIR}/man/ru/tarvomex.6.gz
          DESTINATION ${CMAKE_INSTALL_MANDIR}/ru/man6 COMPONENT ${component} ${ARGN})
  install(FILES packaging/debian/copyright ${PROJECT_BINARY_DIR}/packaging/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/tarvomex COMPONENT ${component} ${ARGN})
endmacro()
install_layout(local ${CMAKE_INSTALL_BINDIR})
install_layout(debian games EXCLUDE_FROM_ALL)

if(TARGET tarvomex_portable)
  install(TARGETS tarvomex_portable RUNTIME DESTINATION . COMPONENT portable EXCLUDE_FROM_ALL)
  install(FILES man/tarvomex.6 LICENSE DESTINATION . COMPONENT portable EXCLUDE_FROM_ALL)
  install(FILES man/ru/tarvomex.6 DESTINATION . RENAME tarvomex.ru.6 COMPONENT portable
          EXCLUDE_FROM_ALL)
  write_player_readme(linux ${PROJECT_BINARY_DIR}/README.md)
  install(FILES ${PROJECT_BINARY_DIR}/README.md DESTINATION . COMPONENT portable
          EXCLUDE_FROM_ALL)
endif()

set(CPACK_TARVOMEX_PROCESSOR ${CMAKE_SYSTEM_PROCESSOR})
# The Debian package is made for the build machine's own architecture; for
# another processor only the portable tarball.
if(CMAKE_CROSSCOMPILING)
  set(CPACK_GENERATOR TGZ)
else()
  set(CPACK_GENERATOR DEB TGZ)
endif()
set(CPACK_TARVOMEX_AR ${CMAKE_AR})
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The extended description, in lines that fit; the synopsis is the summary.
set(CPACK_PACKAGE_DESCRIPTION "Whatever you type, tarvomex urges you to buy an elephant, quoting your
words back, for at most 21 turns. It speaks to a terminal in the character
set of its locale (UTF-8, KOI8-R, KOI8-U, windows-1251 or ISO-8859-5), and
DOS Cyrillic (code page 866) to pipes, files and other terminals.")
include(CPack)
