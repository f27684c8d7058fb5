# The PHY framework and the Marvell PHY driver through their entry points.
zorvex_ktest(mii_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/mii_test.cc
    ${CMAKE_SOURCE_DIR}/tests/net/net_env.cc
  LIBS dev_mii net_if kern_uipc proc_env kern_proc secmodel thread_env kern_thread kern_mem
    mem_km_fixture sync_env kern_sync arch_arm kern_prf kern_autoconf devsw_none libprop)

# The PHY drivers attached over a software-clocked management line on the
# wm controller model, with PHY models behind it.
zorvex_ktest(phy_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/phy_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/igphy_test.cc ${CMAKE_CURRENT_LIST_DIR}/phy_vendor_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/phy_fuzz_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/phy_env.cc
    ${CMAKE_SOURCE_DIR}/tests/net/net_env.cc
    ${CMAKE_SOURCE_DIR}/tests/dev/pci/wm/wm_env.cc
  LIBS dev_mii dev_mii_phys dev_mii_bitbang dev_wm net_if kern_uipc proc_env kern_proc secmodel
    thread_env kern_thread kern_mem mem_km_fixture sync_env kern_sync arch_arm kern_prf
    kern_autoconf devsw_none libprop
  HOST ${CMAKE_SOURCE_DIR}/tests/dev/pci/wm/host/wm_board.cc)
target_link_libraries(phy_test PRIVATE sim_wm sim_tap_link)
