# After CPack has made its packages, still in its staging folder.
#
# Each archive is made again so that it depends on nothing but its files:
# entries sorted by name, with the modes of release_modes.cmake, dated at the
# source's date (SOURCE_DATE_EPOCH and TZ are set for the zip's local times),
# owned by 0/0 and compressed without a time stamp. CPack's own archives
# take the order of the folder on disk, and the builder's user and group
# (in a zip, its uid/gid extra field); unpacking an archive here applies the
# builder's umask to what the staging folder had.
include(${CMAKE_CURRENT_LIST_DIR}/release_modes.cmake)
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package MATCHES "\\.(tar\\.gz|zip)$")
    continue()
  endif()
  set(entries ${package}.entries)
  file(REMOVE_RECURSE ${entries})
  file(MAKE_DIRECTORY ${entries})
  execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${package} WORKING_DIRECTORY ${entries}
                  COMMAND_ERROR_IS_FATAL ANY)
  give_release_modes(${entries})
  if(package MATCHES "\\.zip$")
    if(NOT CPACK_TARVOMEX_ZIP)
      message(FATAL_ERROR "The Windows zip is made with Info-ZIP's zip, which is not installed")
    endif()
    # Files only, as Windows' own zips list them; -X leaves out the extra
    # fields that would record the builder's user and the files' Unix times.
    file(GLOB_RECURSE files RELATIVE ${entries} ${entries}/*)
    list(SORT files)
    string(TIMESTAMP source_date "%Y-%m-%dT%H:%M:%SZ" UTC)
    execute_process(COMMAND touch -d ${source_date} ${files} WORKING_DIRECTORY ${entries}
                    COMMAND_ERROR_IS_FATAL ANY)
    file(REMOVE ${package})
    execute_process(COMMAND ${CPACK_TARVOMEX_ZIP} -X -9 -q ${package} ${files}
                    WORKING_DIRECTORY ${entries} COMMAND_ERROR_IS_FATAL ANY)
  else()
    file(GLOB_RECURSE names RELATIVE ${entries} LIST_DIRECTORIES true ${entries}/*)
    list(SORT names)
    execute_process(COMMAND tar --create --format=gnu --no-recursion --owner=0 --group=0
                            --numeric-owner --mtime=@${CPACK_TARVOMEX_SOURCE_DATE_EPOCH}
                            --directory ${entries} ${names}
                    COMMAND gzip -9n
                    OUTPUT_FILE ${package} COMMAND_ERROR_IS_FATAL ANY)
  endif()
  file(REMOVE_RECURSE ${entries})
endforeach()
