# The TROPIC core over shared RAM of the test's own.
zorvex_ktest(tropic_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/tropic_test.cc
    ${CMAKE_SOURCE_DIR}/tests/net/net_env.cc
  LIBS dev_tropic net_token net_if kern_uipc kern_autoconf devsw_none libprop
    proc_env kern_proc secmodel thread_env kern_thread kern_mem mem_km_fixture sync_env
    kern_sync arch_arm kern_prf)
