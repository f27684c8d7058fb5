# The generic frame buffer on a parent describing memory, with the display
# class over it.
zorvex_ktest(genfb_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/genfb_test.cc
  LIBS dev_genfb dev_wsdisplay dev_wsdisplay_vcons dev_rasops dev_wsdisplay_util dev_wsevent
    dev_wsemul dev_wsfont kern_autoconf devsw_none libprop tty_env kern_tty proc_env kern_proc
    secmodel thread_env kern_thread kern_mem mem_km_fixture sync_env kern_sync arch_arm kern_prf)
zorvex_vnode_if_header(genfb_test)
