# The SA-11x0/PXA2x0 socket layer's windows.
zorvex_ktest(sa11x0_pcic_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/sa11x0_pcic_test.cc
  LIBS arch_arm_sa11x0_pcic dev_pcmcia kern_autoconf libprop thread_env kern_thread kern_mem
    mem_km_fixture sync_env kern_sync arch_arm kern_prf devsw_none tsup_proc kern_proc
    secmodel)
zorvex_intr_mask(sa11x0_pcic_tests)
