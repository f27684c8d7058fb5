zorvex_ktest(ktest_selftest SOURCES ${CMAKE_CURRENT_LIST_DIR}/selftest.cc)
add_test(NAME ktest_selftest.failing_assertion_fails
  COMMAND ktest_selftest --gtest_also_run_disabled_tests
          --gtest_filter=ktest_selftest.DISABLED_failing_assertion_fails_the_run)
set_tests_properties(ktest_selftest.failing_assertion_fails PROPERTIES WILL_FAIL TRUE)
