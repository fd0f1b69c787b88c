# The release as it is published, in build-release-set/: the Debian package,
# the x86-64 and 64-bit ARM tarballs, the Windows zip and the web page from
# the four release builds (README's "Making the releases"), the source
# archive of the commit, and tarvomex-VERSION-SHA256SUMS that lists them all.
#
#     cmake -P packaging/release_set.cmake [-DSOURCE_ARCHIVE=tarvomex-1.0.tar.gz]
#                                          [-DSIGNING_KEY=key]
#
# With SIGNING_KEY, gpg signs the checksum file with that key of the
# caller's keyring, detached, as tarvomex-VERSION-SHA256SUMS.asc.
#
# In a git checkout the source archive is made here, from the last commit; a
# tree that such an archive unpacked has no history to make it from, and names
# the archive it came from instead.
get_filename_component(source ${CMAKE_CURRENT_LIST_DIR} DIRECTORY)
set(release_set ${source}/build-release-set)
file(REMOVE_RECURSE ${release_set})
if(DEFINED SOURCE_ARCHIVE)
  include(${CMAKE_CURRENT_LIST_DIR}/source_archive.cmake)
  file(MAKE_DIRECTORY ${release_set})
  file(COPY_FILE ${SOURCE_ARCHIVE} ${release_set}/${source_archive_name})
else()
  set(OUTPUT_DIRECTORY ${release_set})
  include(${CMAKE_CURRENT_LIST_DIR}/source_archive.cmake)
endif()
set(sums_name tarvomex-${version}-SHA256SUMS)

# Each file of the set: where a build leaves it, its name in the set, and
# what makes it.
set(built
  "build-release/tarvomex_${version}_amd64.deb|tarvomex_${version}_amd64.deb|cmake --workflow --preset release"
  "build-release/tarvomex-${version}-linux-x86_64.tar.gz|tarvomex-${version}-linux-x86_64.tar.gz|cmake --workflow --preset release"
  "build-release-aarch64/tarvomex-${version}-linux-aarch64.tar.gz|tarvomex-${version}-linux-aarch64.tar.gz|cmake --workflow --preset release-aarch64"
  "build-windows/tarvomex-${version}-windows-x86.zip|tarvomex-${version}-windows-x86.zip|cmake --build --preset windows --target package"
  "build-web/site/index.html|tarvomex-${version}-web.html|cmake --workflow --preset web")

set(names ${source_archive_name})
foreach(entry IN LISTS built)
  string(REPLACE "|" ";" fields "${entry}")
  list(GET fields 0 path)
  list(GET fields 1 name)
  list(GET fields 2 command)
  if(NOT EXISTS ${source}/${path})
    message(FATAL_ERROR "${path} is missing: `${command}` makes it")
  endif()
  file(COPY_FILE ${source}/${path} ${release_set}/${name})
  list(APPEND names ${name})
endforeach()

# One checksum file for the whole set, named apart from any other release's,
# that `sha256sum -c --ignore-missing` reads beside a partial download.
list(SORT names)
set(sums "")
foreach(name IN LISTS names)
  file(SHA256 ${release_set}/${name} sum)
  string(APPEND sums "${sum}  ${name}\n")
endforeach()
file(WRITE ${release_set}/${sums_name} "${sums}")
if(DEFINED SIGNING_KEY)
  find_program(GPG gpg REQUIRED)
  execute_process(COMMAND ${GPG} --batch --yes --armor --local-user ${SIGNING_KEY}
                          --output ${sums_name}.asc --detach-sign ${sums_name}
                  WORKING_DIRECTORY ${release_set} COMMAND_ERROR_IS_FATAL ANY)
endif()
message(STATUS "The release set is in ${release_set}:\n${sums}")
