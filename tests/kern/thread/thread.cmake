# Tests of the thread services, on the test scheduler and kernel memory.
set(d ${CMAKE_CURRENT_LIST_DIR})
# The image's stand-ins give LWPs their u-areas until the VM system joins.
zorvex_kernel_library(thread_env SOURCES ${d}/thread_env.cc DEPS kern_standins)
zorvex_ktest(thread_test SOURCES
  ${d}/thread_sync_test.cc
  ${d}/thread_kthread_test.cc
  ${d}/thread_softint_test.cc
  ${d}/thread_callout_test.cc
  ${d}/thread_wq_test.cc
  ${d}/thread_cpu_test.cc
  LIBS thread_env kern_thread kern_mem mem_km_fixture sync_env kern_sync arch_arm kern_prf)
# Network input handlers found through their records (the network itself
# is not linked).
zorvex_ktest(thread_netisr_test SOURCES ${d}/thread_netisr_test.cc
  LIBS thread_env kern_thread kern_mem mem_km_fixture sync_env kern_sync arch_arm kern_prf)
# A per-CPU handle the allocator did not give stops at its first use.
zorvex_expect_failure(thread_percpu.a_handle_not_handed_out_stops_its_first_use
  "assertion \"off < percpu_nextoff\" failed"
  $<TARGET_FILE:thread_test> --gtest_also_run_disabled_tests
  --gtest_filter=thread_percpu.DISABLED_a_handle_not_handed_out_stops_its_first_use)
