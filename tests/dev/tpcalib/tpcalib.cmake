# Touch-panel calibration through its entry points.
zorvex_ktest(tpcalib_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/tpcalib_test.cc
  LIBS dev_tpcalib sync_env kern_sync arch_arm kern_prf)
