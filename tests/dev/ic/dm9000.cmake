# The DM9000 core on the chip's model.
zorvex_ktest(dm9000_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/dm9000_test.cc
    ${CMAKE_SOURCE_DIR}/tests/net/net_env.cc
  LIBS dev_dm9000 net_if kern_uipc kern_autoconf devsw_none libprop proc_env kern_proc
    secmodel thread_env kern_thread kern_mem mem_km_fixture sync_env kern_sync arch_arm kern_prf
  HOST ${CMAKE_CURRENT_LIST_DIR}/host/dm9000_chip.cc)
target_link_libraries(dm9000_test PRIVATE sim_dm9000)
