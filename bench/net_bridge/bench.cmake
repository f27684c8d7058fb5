# Address-table lookups of the bridge at its default limit of 100
# entries against a host hash map of the same addresses.
zorvex_bench(bench_net_bridge KERNEL ${CMAKE_CURRENT_LIST_DIR}/bridge_work.cc
    ${PROJECT_SOURCE_DIR}/tests/net/net_env.cc
  HOST ${CMAKE_CURRENT_LIST_DIR}/host/bridge_bench.cc
  LIBS net_bridge net_if time_testclock kern_time kern_uipc proc_env kern_proc secmodel thread_env
    kern_thread kern_mem mem_km_fixture sync_env kern_sync arch_arm kern_prf ktest_kern)
