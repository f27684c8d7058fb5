# The Ralink rules and the RT2500USB's descriptor arithmetic.
zorvex_ktest(ural_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ural_test.cc
  LIBS dev_ural_desc dev_ralink_phy)
