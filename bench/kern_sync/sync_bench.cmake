zorvex_bench(bench_sync_pingpong
  KERNEL ${CMAKE_CURRENT_LIST_DIR}/pingpong.cc
  HOST ${CMAKE_CURRENT_LIST_DIR}/host/pingpong_host.cc
  LIBS sync_env kern_sync arch_arm kern_prf ktest_kern)
target_link_libraries(bench_sync_pingpong PRIVATE Threads::Threads)
