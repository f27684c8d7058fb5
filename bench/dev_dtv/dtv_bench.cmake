# The digital-TV framework against ffmpeg demuxing the same stream.
zorvex_bench(bench_dtv
  KERNEL ${CMAKE_CURRENT_LIST_DIR}/dtv_work.cc ${CMAKE_SOURCE_DIR}/tests/dev/dtv/dtv_env.cc
  HOST ${CMAKE_CURRENT_LIST_DIR}/host/dtv_bench.cc
  LIBS dev_dtv kern_autoconf kern_vfs devsw_none libprop proc_env kern_proc secmodel thread_env
    kern_thread kern_mem mem_km_fixture sync_env kern_sync arch_arm kern_prf ktest_kern)
zorvex_vnode_if_header(bench_dtv)
