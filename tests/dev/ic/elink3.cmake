# The EtherLink III core on the chip's model.
zorvex_ktest(elink3_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/elink3_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/elink3_chip_tag.cc ${CMAKE_SOURCE_DIR}/tests/net/net_env.cc
  LIBS dev_elink3 dev_mii dev_mii_bitbang net_if kern_uipc kern_autoconf devsw_none libprop
    proc_env kern_proc secmodel thread_env kern_thread kern_mem mem_km_fixture sync_env
    kern_sync arch_arm kern_prf
  HOST ${CMAKE_CURRENT_LIST_DIR}/host/elink3_chip.cc)
target_link_libraries(elink3_test PRIVATE sim_elink3)
