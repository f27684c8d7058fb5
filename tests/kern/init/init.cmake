# The start-up spine's order, its sizing rule and the banner.
zorvex_ktest(init_main_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/init_main_seq_test.cc
    ${PROJECT_SOURCE_DIR}/tests/arch/arm/evcnt_stub.cc
  LIBS kern_prf)
