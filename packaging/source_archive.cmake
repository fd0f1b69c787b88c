# The source archive of the last commit, tarvomex-VERSION.tar.gz in
# OUTPUT_DIRECTORY, made from the git checkout this file is in:
#
#     cmake -DOUTPUT_DIRECTORY=folder -P packaging/source_archive.cmake
#
# Its bytes depend on the commit alone: every entry dated at the commit,
# owned by 0/0, 0755 for folders and executable files and 0644 for the rest,
# line ends as committed, whatever the local git settings; git fills in
# cmake/commit_time.txt, so that a build of the unpacked tree carries the
# same dates as a build of the checkout. Included without OUTPUT_DIRECTORY,
# it only names the version and the archive.
get_filename_component(source ${CMAKE_CURRENT_LIST_DIR} DIRECTORY)
file(STRINGS ${source}/CMakeLists.txt project REGEX "^project\\(tarvomex VERSION [0-9.]+ ")
string(REGEX REPLACE ".* VERSION ([0-9.]+) .*" "\\1" version "${project}")
set(source_archive_name tarvomex-${version}.tar.gz)
if(NOT DEFINED OUTPUT_DIRECTORY)
  return()
endif()

if(NOT EXISTS ${source}/.git)
  message(FATAL_ERROR "${source} has no git history to make the source archive from; the "
                      "release set of an unpacked source archive names it with -DSOURCE_ARCHIVE=")
endif()
find_package(Git REQUIRED)
execute_process(COMMAND ${GIT_EXECUTABLE} status --porcelain --untracked-files=no
                WORKING_DIRECTORY ${source} OUTPUT_VARIABLE changed COMMAND_ERROR_IS_FATAL ANY)
if(NOT changed STREQUAL "")
  message(FATAL_ERROR "The source archive holds the last commit, and these changes are not "
                      "committed:\n${changed}")
endif()
file(MAKE_DIRECTORY ${OUTPUT_DIRECTORY})
execute_process(COMMAND ${GIT_EXECUTABLE} -c tar.umask=0022 -c core.autocrlf=false
                        -c core.eol=lf archive --format=tar --prefix=tarvomex-${version}/ HEAD
                COMMAND gzip -9n
                WORKING_DIRECTORY ${source} OUTPUT_FILE ${OUTPUT_DIRECTORY}/${source_archive_name}
                COMMAND_ERROR_IS_FATAL ANY)
