# After CPack has installed a package's files into its staging folder, before
# it packs them.
include(${CMAKE_CURRENT_LIST_DIR}/release_modes.cmake)
give_release_modes(${CPACK_TEMPORARY_DIRECTORY})
