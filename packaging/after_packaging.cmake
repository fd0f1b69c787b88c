# After CPack has made its packages, still in its staging folder.
#
# Each package is made again so that it depends on nothing but its files,
# whatever the umask and the user that built it. CPack's own archives take
# the order of the folder on disk and the builder's user and group (in a
# zip, its uid/gid extra field), and unpacking one here applies the umask to
# what the staging folder had: the archives are made again with entries
# sorted by name, the modes of release_modes.cmake, the source's date
# (SOURCE_DATE_EPOCH and TZ are set for the zip's local times), owned by 0/0
# and compressed without a time stamp.
include(${CMAKE_CURRENT_LIST_DIR}/release_modes.cmake)
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  set(entries ${package}.entries)
  file(REMOVE_RECURSE ${entries})
  file(MAKE_DIRECTORY ${entries})
  if(package MATCHES "\\.deb$")
    # CPack gives each member of the .deb (the control and data archives,
    # whose entries have their modes already) the mode of the file it wrote,
    # which the umask decides: ar puts the members together again, in their
    # order, in its deterministic mode (0644, owned by 0/0, dated 0).
    execute_process(COMMAND ${CPACK_TARVOMEX_AR} t ${package} OUTPUT_VARIABLE members
                    COMMAND_ERROR_IS_FATAL ANY)
    string(REGEX REPLACE "\n$" "" members "${members}")
    string(REPLACE "\n" ";" members "${members}")
    execute_process(COMMAND ${CPACK_TARVOMEX_AR} x ${package} WORKING_DIRECTORY ${entries}
                    COMMAND_ERROR_IS_FATAL ANY)
    file(REMOVE ${package})
    execute_process(COMMAND ${CPACK_TARVOMEX_AR} qcD ${package} ${members}
                    WORKING_DIRECTORY ${entries} COMMAND_ERROR_IS_FATAL ANY)
  elseif(package MATCHES "\\.zip$")
    if(NOT CPACK_TARVOMEX_ZIP)
      message(FATAL_ERROR "The Windows zip is made with Info-ZIP's zip, which is not installed")
    endif()
    execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${package} WORKING_DIRECTORY ${entries}
                    COMMAND_ERROR_IS_FATAL ANY)
    give_release_modes(${entries})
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
  elseif(package MATCHES "\\.tar\\.gz$")
    execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${package} WORKING_DIRECTORY ${entries}
                    COMMAND_ERROR_IS_FATAL ANY)
    give_release_modes(${entries})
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
