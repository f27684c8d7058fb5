# The awi driver on the Am79C930 firmware model.
zorvex_ktest(awi_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/awi_test.cc
    ${CMAKE_SOURCE_DIR}/tests/net/net_env.cc
  LIBS dev_awi dev_am79c930 net80211 net_if kern_uipc kern_autoconf devsw_none libprop proc_env
    kern_proc secmodel thread_env kern_thread kern_mem mem_km_fixture sync_env kern_sync arch_arm
    kern_prf
  HOST ${CMAKE_CURRENT_LIST_DIR}/host/awi_card.cc)
target_link_libraries(awi_test PRIVATE sim_am79c930)
