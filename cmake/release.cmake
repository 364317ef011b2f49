# What every package says of the release: the version's entry in the
# changelog, with its maintainer and date, and each program's summary.

# The summary on the NAME line of man/NAME.1 ("NAME \- summary").
function(torvex_man_summary name out)
  file(STRINGS ${PROJECT_SOURCE_DIR}/man/${name}.1 line REGEX "^${name} \\\\- " LIMIT_COUNT 1)
  string(REGEX REPLACE "^[^ ]+ \\\\- " "" line "${line}")
  set(${out} "${line}" PARENT_SCOPE)
endfunction()

# The changelog's latest entry names the release and its maintainer; it must
# be the version that project() sets, so a new version gets a new entry.
set(changelog ${PROJECT_SOURCE_DIR}/packaging/changelog)
file(STRINGS ${changelog} changelog_top LIMIT_COUNT 1)
if(NOT changelog_top MATCHES "^${PROJECT_NAME} \\(([^)]+)\\)")
  message(FATAL_ERROR "${changelog} does not begin with a '${PROJECT_NAME} (VERSION)' entry")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "${changelog}: the latest entry is for ${CMAKE_MATCH_1}, "
                      "but this is version ${PROJECT_VERSION}: add an entry for it")
endif()
file(STRINGS ${changelog} changelog_signature REGEX "^ -- " LIMIT_COUNT 1)
string(REGEX REPLACE "^ -- (.*>)  .*$" "\\1" package_maintainer "${changelog_signature}")
# Its date, as YYYY-MM-DD.
string(REGEX MATCH "  [A-Z][a-z][a-z], ([0-9][0-9]) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) " date_parts "${changelog_signature}")
set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
list(FIND months "${CMAKE_MATCH_2}" month_index)
if(month_index LESS 0)
  message(FATAL_ERROR "${changelog}: no date in the latest entry's signature '${changelog_signature}'")
endif()
math(EXPR month "${month_index} + 1")
string(LENGTH "${month}" month_digits)
if(month_digits EQUAL 1)
  set(month "0${month}")
endif()
set(release_date "${CMAKE_MATCH_3}-${month}-${CMAKE_MATCH_1}")

