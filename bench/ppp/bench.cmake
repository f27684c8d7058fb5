# PPP Deflate packets per second and ratio against python's zlib.
zorvex_bench(bench_ppp_deflate KERNEL ${CMAKE_CURRENT_LIST_DIR}/deflate_work.cc
    ${PROJECT_SOURCE_DIR}/tests/net/net_env.cc
  HOST ${CMAKE_CURRENT_LIST_DIR}/host/deflate_bench.cc
  LIBS net_ppp_deflate net_ppp_comp net_if kern_uipc proc_env kern_proc secmodel thread_env
    kern_thread kern_mem mem_km_fixture sync_env kern_sync
    arch_arm kern_prf)
target_link_libraries(bench_ppp_deflate PRIVATE ktest_kern)
