# Registers a GoogleTest executable with CTest under a label: each test case
# on its own natively; the whole suite as one test when cross-built, since
# every process start under Wine costs.
include(GoogleTest)
function(velmo_add_gtest target label)
  if(CMAKE_CROSSCOMPILING)
    add_test(NAME ${target} COMMAND ${target})
    set_tests_properties(${target} PROPERTIES LABELS ${label})
  else()
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST PROPERTIES LABELS ${label})
  endif()
endfunction()
