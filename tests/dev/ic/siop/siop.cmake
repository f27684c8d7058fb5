# The Symbios drivers' shared chip reset and bus reset, on registers of the
# test's own.
zorvex_ktest(siop_common_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/siop_common_test.cc
  LIBS dev_siop_common tsup_dma kern_mem mem_km_fixture sync_env kern_sync arch_arm kern_prf)
zorvex_expect_failure(siop_common.a_clock_without_sync_periods_panics
  "panic: siop: can't find my sync parameters"
  $<TARGET_FILE:siop_common_test> --gtest_also_run_disabled_tests
  --gtest_filter=siop_common.DISABLED_a_clock_without_sync_periods_panics)
# The siop driver's SCRIPTS memory and command pages.
zorvex_ktest(siop_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/siop_test.cc
  LIBS dev_siop dev_siop_common tsup_dma kern_mem mem_km_fixture sync_env kern_sync
  arch_arm kern_prf)
add_dependencies(siop_test siop_scripts)
target_include_directories(siop_test PRIVATE ${CMAKE_BINARY_DIR}/gen)
# The esiop driver's SCRIPTS memory, rings and request path.
zorvex_ktest(esiop_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/esiop_test.cc
  LIBS dev_esiop dev_siop_common tsup_dma kern_mem mem_km_fixture sync_env kern_sync
  arch_arm kern_prf)
add_dependencies(esiop_test esiop_scripts)
target_include_directories(esiop_test PRIVATE ${CMAKE_BINARY_DIR}/gen)
