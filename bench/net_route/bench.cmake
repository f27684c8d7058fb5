# Route lookups in the radix tree against a host longest-prefix table
# built of std::map, with the tree's back-tracking steps per lookup.
zorvex_bench(bench_net_route KERNEL ${CMAKE_CURRENT_LIST_DIR}/route_work.cc
    ${PROJECT_SOURCE_DIR}/tests/net/net_env.cc
  HOST ${CMAKE_CURRENT_LIST_DIR}/host/route_bench.cc
  LIBS net_if kern_uipc proc_env kern_proc secmodel thread_env kern_thread kern_mem
    mem_km_fixture sync_env kern_sync arch_arm kern_prf ktest_kern)
