# Property-list path tests.
set(t ${CMAKE_CURRENT_LIST_DIR})
zorvex_ktest(ppath_test SOURCES ${t}/ppath_test.cc
  LIBS libppath libprop prop_fixture mem_km_fixture sync_env kern_mem kern_sync arch_arm kern_prf)
add_test(NAME ppath_release_error.releasing_a_released_path_panics
  COMMAND ppath_test --gtest_also_run_disabled_tests
    --gtest_filter=ppath_path.DISABLED_releasing_a_released_path_panics)
set_tests_properties(ppath_release_error.releasing_a_released_path_panics PROPERTIES
  WILL_FAIL TRUE TIMEOUT 60)
