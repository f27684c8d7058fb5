# The an driver on its firmware model.
zorvex_ktest(an_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/an_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/wi_env.cc ${CMAKE_SOURCE_DIR}/tests/net/net_env.cc
  LIBS dev_an net80211 dev_wi net_if kern_uipc kern_autoconf devsw_none libprop proc_env kern_proc
    secmodel thread_env kern_thread kern_mem mem_km_fixture sync_env kern_sync arch_arm kern_prf
  HOST ${CMAKE_CURRENT_LIST_DIR}/host/an_card.cc)
target_link_libraries(an_test PRIVATE sim_an_fw)
