# The font registry through its entry points.
zorvex_ktest(wsfont_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/wsfont_test.cc
  LIBS dev_wsfont kern_mem mem_km_fixture sync_env kern_sync arch_arm kern_prf)
