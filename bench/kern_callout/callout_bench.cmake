zorvex_bench(bench_kern_callout
  KERNEL ${CMAKE_CURRENT_LIST_DIR}/callout_bench.cc
  HOST ${CMAKE_CURRENT_LIST_DIR}/host/callout_bench_host.cc
  LIBS thread_env kern_thread kern_mem mem_km_fixture sync_env kern_sync arch_arm kern_prf ktest_kern)
