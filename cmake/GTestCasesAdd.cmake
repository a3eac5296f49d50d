# Run by ctest as it starts (see GTestCases.cmake): lists the cases of one
# test executable and adds them as tests. The list is kept in a file named by
# the settings and this script's version, and made again only when the
# executable is newer.
#
# gtest lists a suite as "Suite." (a parameterised one "Rows/Suite.") and its
# cases below it indented by two spaces; a parameter row ends in
# "/N  # GetParam() = value".

if(NOT EXISTS "${_executable}")
  # Not built yet: one entry that fails and says so.
  add_test("${_prefix}not_built" "${_executable}")
  return()
endif()

file(TIMESTAMP "${CMAKE_CURRENT_LIST_FILE}" _script_time)
string(MD5 _settings "${_script_time}|${_prefix}|${_wrapper}|${_group}|${_timeout}|${_group_timeout}|${_properties}")
string(SUBSTRING "${_settings}" 0 12 _settings)
string(REGEX REPLACE "\\.cmake$" "-${_settings}.cmake" _cases_file "${_cases_file}")

if(NOT EXISTS "${_cases_file}" OR "${_executable}" IS_NEWER_THAN "${_cases_file}")
  execute_process(
    COMMAND "${_executable}" --gtest_list_tests
    WORKING_DIRECTORY "${_working_dir}"
    TIMEOUT 60
    OUTPUT_VARIABLE _output
    ERROR_VARIABLE _errors
    RESULT_VARIABLE _result)
  if(NOT _result EQUAL 0)
    file(REMOVE "${_cases_file}")
    message(WARNING "${_executable} --gtest_list_tests failed (${_result}):\n${_output}${_errors}")
    add_test("${_prefix}list_cases" "${_executable}" --gtest_list_tests)
    return()
  endif()

  # Arguments of the written commands are bracket-quoted, so no character of a
  # name or a value needs escaping.
  function(_velmora_quote out)
    set(text "")
    foreach(arg IN LISTS ARGN)
      string(APPEND text " [==[${arg}]==]")
    endforeach()
    set(${out} "${text}" PARENT_SCOPE)
  endfunction()

  # A parameter value that names a row well: printable, short, no byte dump.
  function(_velmora_row_name out index value)
    set(name "${index}")
    string(STRIP "${value}" value)
    if(value MATCHES "^\"(.*)\"$")
      set(value "${CMAKE_MATCH_1}")
    endif()
    string(LENGTH "${value}" length)
    if(length GREATER 0 AND length LESS_EQUAL 40 AND value MATCHES "^[-+A-Za-z0-9_.:,=@ ]+$"
       AND NOT value MATCHES "byte object")
      string(REPLACE " " "_" name "${value}")
    endif()
    set(${out} "${name}" PARENT_SCOPE)
  endfunction()

  _velmora_quote(wrapper ${_wrapper})
  _velmora_quote(properties ${_properties})
  set(script "")
  set(names "")
  set(grouped "")
  # One entry per line; semicolons and brackets (which CMake's lists pair) of
  # values must not split it. Names of suites and cases hold neither.
  string(REPLACE ";" "," _output "${_output}")
  string(REPLACE "[" "<" _output "${_output}")
  string(REPLACE "]" ">" _output "${_output}")
  string(REPLACE "\n" ";" lines "${_output}")
  foreach(line IN LISTS lines)
    if(line MATCHES "^([^ #][^ ]*)\\.( *#.*)?$")
      set(suite "${CMAKE_MATCH_1}")
      set(suite_grouped FALSE)
      if(NOT _group STREQUAL "" AND suite MATCHES "${_group}")
        set(suite_grouped TRUE)
        set(name "${_prefix}${suite}")
        list(APPEND names "${name}")
        _velmora_quote(n "${name}")
        _velmora_quote(command "${_executable}" "--gtest_filter=${suite}.*")
        string(APPEND script "add_test(${n}${wrapper}${command})\n")
        string(APPEND script
               "set_tests_properties(${n} PROPERTIES WORKING_DIRECTORY [==[${_working_dir}]==] TIMEOUT ${_group_timeout}${properties})\n")
      endif()
    elseif(line MATCHES "^  ([^ ]+)( +# GetParam\\(\\) = (.*))?$" AND NOT suite_grouped)
      set(case "${CMAKE_MATCH_1}")
      set(value "${CMAKE_MATCH_3}")
      set(shown "${case}")
      if(case MATCHES "^(.*)/([0-9]+)$" AND NOT value STREQUAL "")
        set(base "${CMAKE_MATCH_1}")
        _velmora_row_name(row "${CMAKE_MATCH_2}" "${value}")
        set(shown "${base}/${row}")
      endif()
      set(name "${_prefix}${suite}.${shown}")
      list(FIND names "${name}" known)
      if(NOT known EQUAL -1)
        # Two rows that print alike: the second keeps its index.
        set(name "${_prefix}${suite}.${case}")
      endif()
      list(APPEND names "${name}")
      _velmora_quote(n "${name}")
      _velmora_quote(command "${_executable}" "--gtest_filter=${suite}.${case}")
      string(APPEND script "add_test(${n}${wrapper}${command})\n")
      string(APPEND script "set_tests_properties(${n} PROPERTIES WORKING_DIRECTORY [==[${_working_dir}]==] "
                           "TIMEOUT ${_timeout} SKIP_REGULAR_EXPRESSION [==[\\[  SKIPPED \\]]==]${properties})\n")
    endif()
  endforeach()
  file(WRITE "${_cases_file}" "${script}")
endif()
include("${_cases_file}")
