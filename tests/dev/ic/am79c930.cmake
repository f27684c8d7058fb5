# The Am79C930 access paths over a recording bus.
zorvex_ktest(am79c930_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/am79c930_test.cc
  LIBS dev_am79c930 kern_mem mem_km_fixture sync_env kern_sync arch_arm kern_prf)
