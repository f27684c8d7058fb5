# Software CCMP over buffer chains against OpenSSL's AES-128-CTR, AES-NI
# masked.
set(d ${CMAKE_CURRENT_LIST_DIR})
zorvex_bench(bench_net80211
  KERNEL ${d}/ccmp_work.cc ${PROJECT_SOURCE_DIR}/tests/net80211/wlan_env.cc
    ${PROJECT_SOURCE_DIR}/tests/net/net_env.cc
  HOST ${d}/host/ccmp_bench.cc
  LIBS net80211 net_if kern_uipc proc_env kern_proc secmodel thread_env kern_thread kern_mem
    mem_km_fixture sync_env kern_sync arch_arm kern_prf)
target_link_libraries(bench_net80211 PRIVATE ktest_kern)
