# Read by ctest when it starts (see add_listed_tests in tests/CMakeLists.txt),
# with prefix, list_command, run_command, timeout and properties set: runs
# the listing and registers one test for each line it prints.
execute_process(COMMAND ${list_command} OUTPUT_VARIABLE listed RESULT_VARIABLE failed)
if(failed)
  # The listing itself then runs as a test, and fails with its own words.
  add_test("${prefix}listing" ${list_command})
  return()
endif()
string(REPLACE "\n" ";" names "${listed}")
set(index 0)
foreach(name IN LISTS names)
  string(STRIP "${name}" name)
  if(name STREQUAL "")
    continue()
  endif()
  string(REPLACE "@NAME@" "${name}" command "${run_command}")
  string(REPLACE "@INDEX@" "${index}" command "${command}")
  set(test "${prefix}${name}")
  add_test("${test}" ${command})
  set_tests_properties("${test}" PROPERTIES TIMEOUT ${timeout} ${properties})
  math(EXPR index "${index} + 1")
endforeach()
