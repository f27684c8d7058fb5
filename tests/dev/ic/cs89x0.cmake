# The CS8900/CS8920 core on the chip's model.
zorvex_ktest(cs89x0_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/cs89x0_test.cc
    ${CMAKE_SOURCE_DIR}/tests/net/net_env.cc
  LIBS dev_cs89x0 net_if kern_uipc kern_autoconf devsw_none libprop proc_env kern_proc
    secmodel thread_env kern_thread kern_mem mem_km_fixture sync_env kern_sync arch_arm kern_prf
  HOST ${CMAKE_CURRENT_LIST_DIR}/host/cs8900_chip.cc)
target_link_libraries(cs89x0_test PRIVATE sim_cs8900)
