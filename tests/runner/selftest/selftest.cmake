zorvex_ktest(ktest_selftest SOURCES ${CMAKE_CURRENT_LIST_DIR}/selftest.cc)
zorvex_expect_failure(ktest_selftest.failing_assertion_fails "Failure[^[]*1 == 2[^[]*left:  1 "
  $<TARGET_FILE:ktest_selftest> --gtest_also_run_disabled_tests
  --gtest_filter=ktest_selftest.DISABLED_failing_assertion_fails_the_run)
add_test(NAME ktest_selftest.cases_run_together_each_start_afresh
  COMMAND ktest_selftest --gtest_filter=ktest_selftest.together_*)
