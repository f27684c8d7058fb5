# The buffer cache: a cached read's cost and the hit rate of a re-read.
zorvex_bench(bench_kern_bio KERNEL ${CMAKE_CURRENT_LIST_DIR}/bio_work.cc
  HOST ${CMAKE_CURRENT_LIST_DIR}/host/bio_bench.cc
  LIBS bio_env vfs_env kern_vfs kern_disk devsw_none kern_autoconf libprop proc_env kern_proc
  secmodel thread_env kern_thread kern_mem mem_km_fixture sync_env kern_sync arch_arm kern_prf ktest_kern)
