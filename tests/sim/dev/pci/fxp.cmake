# The i8255x Ethernet model on a PCI host model of the test's own.
zorvex_host_test(sim_fxp_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/host/fxp_test.cc
  LIBS sim_fxp sim_boards)
