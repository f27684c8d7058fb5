# The Marvell attachment of the EHCI controllers on the SoC model.
zorvex_ktest(ehci_mv_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ehci_mv_test.cc
  LIBS dev_ehci_mv dev_ehci dev_usb tsup_dma arch_marvell kern_autoconf devsw_none libprop proc_env kern_proc
    secmodel thread_env kern_thread kern_mem mem_km_fixture sync_env kern_sync arch_arm kern_prf)
