# The debugging build's memory checks, over the real kernel pmap.
set(d ${CMAKE_CURRENT_LIST_DIR})
zorvex_ktest(debug_check_test SOURCES ${d}/debug_check_test.cc
  LIBS kern_debug uvm_env pmap_fixture uvm libprop arch_arm_pmap kern_thread kern_mem sync_env
    kern_lockobj kern_sync arch_arm kern_prf)
zorvex_expect_failure(debug_freecheck.an_address_out_twice_panics
  "panic: freecheck_out: 0x[0-9a-f]+ already out"
  $<TARGET_FILE:debug_check_test> --gtest_also_run_disabled_tests
  --gtest_filter=debug_freecheck.DISABLED_an_address_out_twice_panics)
zorvex_expect_failure(debug_poison.a_write_after_free_is_caught
  "panic: kmem_poison_check: 0x[0-9a-f]+: 0x[0-9a-f][0-9a-f] != 0x[0-9a-f][0-9a-f]"
  $<TARGET_FILE:debug_check_test> --gtest_also_run_disabled_tests
  --gtest_filter=debug_poison.DISABLED_a_write_after_free_is_caught)
