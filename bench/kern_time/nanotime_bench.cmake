# Time reads: nanotime over the SoC timer, counted, and getnanotime.
zorvex_bench(bench_kern_time
  KERNEL ${CMAKE_CURRENT_LIST_DIR}/nanotime_bench.cc
  HOST ${CMAKE_CURRENT_LIST_DIR}/host/nanotime_bench_host.cc
  LIBS time_env kern_time arch_marvell proc_env kern_proc secmodel thread_env kern_thread
    kern_mem mem_km_fixture sync_env kern_sync arch_arm kern_prf ktest_kern)
