# The MB86960 core on the chip's model.
zorvex_ktest(mb86960_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/mb86960_test.cc
    ${CMAKE_SOURCE_DIR}/tests/net/net_env.cc
  LIBS dev_mb86960 dev_mii net_if kern_uipc kern_autoconf devsw_none libprop
    proc_env kern_proc secmodel thread_env kern_thread kern_mem mem_km_fixture sync_env
    kern_sync arch_arm kern_prf
  HOST ${CMAKE_CURRENT_LIST_DIR}/host/mb86960_chip.cc)
target_link_libraries(mb86960_test PRIVATE sim_mb86960)
