# The Marvell attachment of the EHCI controllers on the SoC model; the
# EHCI driver and the USB core over the unit's controller model.
set(d ${CMAKE_CURRENT_LIST_DIR})
set(USB_TEST_LIBS dev_ehci_mv dev_ehci dev_usb tsup_dma arch_marvell kern_autoconf devsw_none
  libprop proc_env kern_proc secmodel thread_env kern_thread kern_mem mem_km_fixture sync_env
  kern_sync arch_arm kern_prf)
zorvex_ktest(ehci_mv_test SOURCES ${d}/ehci_mv_test.cc LIBS ${USB_TEST_LIBS})
zorvex_ktest(ehci_test SOURCES ${d}/ehci_test.cc ${d}/usb_mem_test.cc ${d}/usb_subr_test.cc
  ${d}/usb_test_env.cc
  LIBS ${USB_TEST_LIBS})
