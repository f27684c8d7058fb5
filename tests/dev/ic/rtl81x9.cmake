# The RTL8139 core on the chip's model behind a PCI host model.
zorvex_ktest(rtl81x9_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/rtl81x9_test.cc
    ${CMAKE_SOURCE_DIR}/tests/net/net_env.cc
  LIBS dev_rtk dev_mii_phys dev_mii net_if kern_uipc kern_autoconf devsw_none libprop proc_env
    kern_proc secmodel thread_env kern_thread tsup_dma kern_mem mem_km_fixture sync_env kern_sync
    arch_arm kern_prf
  HOST ${CMAKE_CURRENT_LIST_DIR}/host/rtk_card.cc)
target_link_libraries(rtl81x9_test PRIVATE sim_rtk)
