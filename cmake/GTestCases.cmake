# One ctest entry per GoogleTest case (or per test suite, for suites whose
# cases share a costly fixture), each with its own timeout. The cases are
# listed when ctest starts, from the executable as built, so a new case needs
# no new configure run.
#
#   velmora_gtest_cases(<target>
#     [PREFIX <name prefix>]          e.g. "platform." before "Suite.Case"
#     [WRAPPER <command>...]          run before the executable (a display)
#     [GROUP <regex>]                 suites matching it run as one entry each
#     [TIMEOUT <seconds>]             of one case (default 60)
#     [GROUP_TIMEOUT <seconds>]       of one grouped suite (default 300)
#     [PROPERTIES <name> <value>...]) set on every entry (LABELS, FIXTURES_REQUIRED...)
#
# Names stay readable: a parameter row is named by its value when gtest prints
# one that reads well (a number, a short word or string), by its index when it
# prints a byte dump.
set(VELMORA_GTEST_CASES_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/GTestCasesAdd.cmake)

function(velmora_gtest_cases target)
  cmake_parse_arguments(ARG "" "PREFIX;GROUP;TIMEOUT;GROUP_TIMEOUT" "WRAPPER;PROPERTIES" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 60)
  endif()
  if(NOT ARG_GROUP_TIMEOUT)
    set(ARG_GROUP_TIMEOUT 300)
  endif()
  set(cases_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_cases.cmake")
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_include.cmake")
  # Bracket arguments keep every character of the lists as written here.
  file(GENERATE OUTPUT "${include_file}" CONTENT
"set(_executable [==[$<TARGET_FILE:${target}>]==])
set(_cases_file [==[${cases_file}]==])
set(_prefix [==[${ARG_PREFIX}]==])
set(_wrapper [==[${ARG_WRAPPER}]==])
set(_group [==[${ARG_GROUP}]==])
set(_timeout [==[${ARG_TIMEOUT}]==])
set(_group_timeout [==[${ARG_GROUP_TIMEOUT}]==])
set(_properties [==[${ARG_PROPERTIES}]==])
set(_working_dir [==[${CMAKE_CURRENT_BINARY_DIR}]==])
include([==[${VELMORA_GTEST_CASES_SCRIPT}]==])
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()
