# Property-list path tests.
set(t ${CMAKE_CURRENT_LIST_DIR})
zorvex_ktest(ppath_test SOURCES ${t}/ppath_test.cc
  LIBS libppath libprop prop_fixture mem_km_fixture sync_env kern_mem kern_sync arch_arm kern_prf)
zorvex_expect_failure(ppath_release_error.releasing_a_released_path_panics
  "panic: kernel assertion .p->p_refcnt != 0. failed"
  $<TARGET_FILE:ppath_test> --gtest_also_run_disabled_tests
  --gtest_filter=ppath_path.DISABLED_releasing_a_released_path_panics)
