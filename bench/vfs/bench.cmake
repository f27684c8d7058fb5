# Lookup with name-cache hits and open+close, against the host on tmpfs.
zorvex_bench(bench_vfs KERNEL ${CMAKE_CURRENT_LIST_DIR}/vfs_work.cc
  HOST ${CMAKE_CURRENT_LIST_DIR}/host/vfs_bench.cc
  LIBS vfs_env kern_vfs devsw_none kern_autoconf libprop proc_env kern_proc secmodel thread_env
  kern_thread kern_mem
  mem_km_fixture sync_env kern_sync arch_arm kern_prf)
target_link_libraries(bench_vfs PRIVATE ktest_kern)
