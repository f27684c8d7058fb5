# The i8255x core on the chip's model behind a PCI host model.
zorvex_ktest(i82557_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/i82557_test.cc
    ${CMAKE_SOURCE_DIR}/tests/net/net_env.cc
  LIBS dev_fxp dev_mii_phys dev_mii net_if kern_uipc kern_autoconf devsw_none libprop proc_env
    kern_proc secmodel thread_env kern_thread tsup_dma kern_mem mem_km_fixture sync_env kern_sync
    arch_arm kern_prf
  HOST ${CMAKE_CURRENT_LIST_DIR}/host/fxp_card.cc)
target_link_libraries(i82557_test PRIVATE sim_fxp)
