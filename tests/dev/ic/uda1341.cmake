# The UDA1341 codec layer: the L3 bytes its settings send, its mixer and
# encodings, over a recording L3 routine.
zorvex_ktest(uda1341_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/uda1341_test.cc
  ${CMAKE_SOURCE_DIR}/tests/arch/arm/panic_catch.cc
  LIBS dev_uda1341 kern_mem mem_km_fixture sync_env kern_sync arch_arm kern_prf)
