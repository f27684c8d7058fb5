# The Symbios drivers' shared chip reset and bus reset, on registers of the
# test's own.
zorvex_ktest(siop_common_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/siop_common_test.cc
  LIBS dev_siop_common kern_mem mem_km_fixture sync_env kern_sync arch_arm kern_prf)
