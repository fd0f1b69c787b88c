# The time that every release file carries, in TARVOMEX_SOURCE_DATE_EPOCH:
# SOURCE_DATE_EPOCH when the caller sets it; else the time of the last
# commit, asked of git in a checkout or, in a tree that `git archive`
# exported, read from cmake/commit_time.txt, which the export fills in (see
# .gitattributes); else the date of the newest entry of packaging/changelog,
# as Debian's tools take it.

# Seconds since 1970 of a date as a changelog signs it,
# "Tue, 22 Dec 2026 12:00:00 +0000", computed here rather than by a date
# command, whose options differ from system to system.
function(tarvomex_epoch_of_date text out)
  set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
  if(NOT text MATCHES "^[A-Z]?[a-z]*,? ?([0-9]?[0-9]) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) ([0-9][0-9]):([0-9][0-9]):([0-9][0-9]) ([-+])([0-9][0-9])([0-9][0-9])$")
    message(FATAL_ERROR "packaging/changelog: cannot read the date \"${text}\"")
  endif()
  set(day ${CMAKE_MATCH_1})
  list(FIND months "${CMAKE_MATCH_2}" month)
  set(year ${CMAKE_MATCH_3})
  set(printed_year ${CMAKE_MATCH_3})
  set(clock "${CMAKE_MATCH_4}:${CMAKE_MATCH_5}:${CMAKE_MATCH_6}")
  math(EXPR seconds_of_day "${CMAKE_MATCH_4} * 3600 + ${CMAKE_MATCH_5} * 60 + ${CMAKE_MATCH_6}")
  math(EXPR offset "${CMAKE_MATCH_7}(${CMAKE_MATCH_8} * 3600 + ${CMAKE_MATCH_9} * 60)")
  if(month EQUAL -1)
    message(FATAL_ERROR "packaging/changelog: no month \"${CMAKE_MATCH_2}\" in \"${text}\"")
  endif()

  # Days since 1970-01-01 in the Gregorian calendar, counting each year from
  # March so that a leap day is the last day of its year.
  if(month LESS 2)
    math(EXPR year "${year} - 1")
    math(EXPR month_from_march "${month} + 10")
  else()
    math(EXPR month_from_march "${month} - 2")
  endif()
  math(EXPR era "${year} / 400")
  math(EXPR year_of_era "${year} - ${era} * 400")
  math(EXPR day_of_year "(153 * ${month_from_march} + 2) / 5 + ${day} - 1")
  math(EXPR day_of_era
       "${year_of_era} * 365 + ${year_of_era} / 4 - ${year_of_era} / 100 + ${day_of_year}")
  math(EXPR local_time "(${era} * 146097 + ${day_of_era} - 719468) * 86400 + ${seconds_of_day}")

  # CMake's own clock, which reads SOURCE_DATE_EPOCH, must print the same
  # local time back: a day that does not exist (31 Feb) does not.
  set(caller_epoch "$ENV{SOURCE_DATE_EPOCH}")
  set(ENV{SOURCE_DATE_EPOCH} ${local_time})
  string(TIMESTAMP printed "%d %m %Y %H:%M:%S" UTC)
  set(ENV{SOURCE_DATE_EPOCH} "${caller_epoch}")
  if(caller_epoch STREQUAL "")
    unset(ENV{SOURCE_DATE_EPOCH})
  endif()
  math(EXPR month "${month} + 1")
  string(REGEX REPLACE "^([0-9])$" "0\\1" day ${day})
  string(REGEX REPLACE "^([0-9])$" "0\\1" month ${month})
  if(NOT printed STREQUAL "${day} ${month} ${printed_year} ${clock}")
    message(FATAL_ERROR "packaging/changelog: no such time as \"${text}\"")
  endif()
  math(EXPR epoch "${local_time} - ${offset}")
  set(${out} ${epoch} PARENT_SCOPE)
endfunction()

if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(TARVOMEX_SOURCE_DATE_EPOCH $ENV{SOURCE_DATE_EPOCH})
  return()
endif()

set(TARVOMEX_SOURCE_DATE_EPOCH "")
find_package(Git QUIET)
if(Git_FOUND AND EXISTS ${PROJECT_SOURCE_DIR}/.git)
  execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%ct
                  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                  OUTPUT_VARIABLE TARVOMEX_SOURCE_DATE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE
                  ERROR_VARIABLE git_error RESULT_VARIABLE git_failed)
  if(git_failed)
    # A checkout that git will not read (owned by another user, say) would
    # otherwise date the release silently from the changelog.
    message(WARNING "git cannot give the last commit's time, so the release is dated "
                    "otherwise: ${git_error}")
  endif()
  execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --absolute-git-dir
                  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                  OUTPUT_VARIABLE git_dir OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  # A new commit or checkout configures again, so that the date follows it.
  if(EXISTS ${git_dir}/logs/HEAD)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${git_dir}/logs/HEAD)
  endif()
endif()
if(NOT TARVOMEX_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$"
   AND EXISTS ${PROJECT_SOURCE_DIR}/cmake/commit_time.txt)
  # Still "$Format:%ct$" unless git archive made this tree.
  file(STRINGS ${PROJECT_SOURCE_DIR}/cmake/commit_time.txt TARVOMEX_SOURCE_DATE_EPOCH
       REGEX "^[0-9]+$" LIMIT_COUNT 1)
endif()
if(NOT TARVOMEX_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
  file(STRINGS ${PROJECT_SOURCE_DIR}/packaging/changelog signature REGEX "^ -- .*>  " LIMIT_COUNT 1)
  string(REGEX REPLACE "^ -- .*>  " "" changelog_date "${signature}")
  tarvomex_epoch_of_date("${changelog_date}" TARVOMEX_SOURCE_DATE_EPOCH)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
               ${PROJECT_SOURCE_DIR}/packaging/changelog)
endif()
