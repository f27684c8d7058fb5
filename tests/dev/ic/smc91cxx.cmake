# The SMC91Cxx core on the chip's model.
zorvex_ktest(smc91cxx_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/smc91cxx_test.cc
    ${CMAKE_SOURCE_DIR}/tests/net/net_env.cc
  LIBS dev_smc91cxx dev_mii dev_mii_bitbang net_if kern_uipc kern_autoconf devsw_none libprop
    proc_env kern_proc secmodel thread_env kern_thread kern_mem mem_km_fixture sync_env
    kern_sync arch_arm kern_prf
  HOST ${CMAKE_CURRENT_LIST_DIR}/host/smc91c9x_chip.cc)
target_link_libraries(smc91cxx_test PRIVATE sim_smc91c9x)
