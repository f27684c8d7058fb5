# The device-mapper's registry of target kinds through its entry points.
zorvex_ktest(dm_target_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/dm_target_test.cc
  LIBS dev_dm_target libprop kern_mem mem_km_fixture sync_env kern_sync arch_arm kern_prf)
