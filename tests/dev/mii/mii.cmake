# The PHY framework and the Marvell PHY driver through their entry points.
zorvex_ktest(mii_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/mii_test.cc
    ${CMAKE_SOURCE_DIR}/tests/net/net_env.cc
  LIBS dev_mii net_if kern_uipc proc_env kern_proc secmodel thread_env kern_thread kern_mem
    mem_km_fixture sync_env kern_sync arch_arm kern_prf kern_autoconf devsw_none libprop)
