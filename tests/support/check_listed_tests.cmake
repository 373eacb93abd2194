# Fails when the gtest binary BINARY holds a test that the semicolon-separated LISTED does not name:
# for a binary whose tests CMake adds one by one, a new test would otherwise never run.
cmake_policy(SET CMP0057 NEW)  # IN_LIST
execute_process(COMMAND ${BINARY} --gtest_list_tests OUTPUT_VARIABLE listing RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${BINARY} --gtest_list_tests failed")
endif()
string(REPLACE "\n" ";" lines "${listing}")
set(suite "")
set(missing "")
foreach(line IN LISTS lines)
  # "Suite." or "Prefix/Suite.  # TypeParam", then "  Test" or "  Test/case  # GetParam() = ...".
  if(line MATCHES "^([^ ]+\\.)")
    set(suite "${CMAKE_MATCH_1}")
  elseif(line MATCHES "^  ([^ ]+)")
    set(name "${suite}${CMAKE_MATCH_1}")
    if(NOT name IN_LIST LISTED)
      string(APPEND missing "\n  ${name}")
    endif()
  endif()
endforeach()
if(missing)
  message(FATAL_ERROR "tests in ${BINARY} that CMake does not add:${missing}")
endif()
