# After CPack has made its packages, still in its staging folder.
#
# Each archive is made again so that it depends on nothing but its files:
# entries sorted by name, dated at the source's date (SOURCE_DATE_EPOCH and
# TZ are set for the zip's local times), and for a tarball owned by 0/0
# whoever builds it and compressed without a time stamp. CPack's own
# archives take the order of the folder on disk and the builder's user.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package MATCHES "\\.(tar\\.gz|zip)$")
    continue()
  endif()
  set(entries ${package}.entries)
  file(REMOVE_RECURSE ${entries})
  file(MAKE_DIRECTORY ${entries})
  execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${package} WORKING_DIRECTORY ${entries}
                  COMMAND_ERROR_IS_FATAL ANY)
  if(package MATCHES "\\.zip$")
    # cmake -E tar would add a folder's files again: the zip lists files only.
    file(GLOB_RECURSE files RELATIVE ${entries} ${entries}/*)
    list(SORT files)
    execute_process(COMMAND ${CMAKE_COMMAND} -E tar cf ${package} --format=zip ${files}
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

# SHA256SUMS in the folder the packages are copied to lists them, in the
# form `sha256sum -c` reads. Each generator adds its own to the lines of the
# others that are there.
set(sums_file ${CPACK_PACKAGE_DIRECTORY}/SHA256SUMS)
set(lines "")
if(EXISTS ${sums_file})
  file(STRINGS ${sums_file} kept)
  foreach(line IN LISTS kept)
    string(REGEX REPLACE "^[0-9a-f]+  " "" name "${line}")
    if(EXISTS ${CPACK_PACKAGE_DIRECTORY}/${name})
      list(APPEND lines "${line}")
    endif()
  endforeach()
endif()
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  get_filename_component(name ${package} NAME)
  list(FILTER lines EXCLUDE REGEX "  ${name}$")
  file(SHA256 ${package} sum)
  list(APPEND lines "${sum}  ${name}")
endforeach()
list(SORT lines)
list(JOIN lines "\n" text)
file(WRITE ${sums_file} "${text}\n")
