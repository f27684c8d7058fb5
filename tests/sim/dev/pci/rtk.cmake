# The RTL8139 family Ethernet model on a PCI host model of the test's own.
zorvex_host_test(sim_rtk_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/host/rtk_test.cc
  LIBS sim_rtk sim_boards z)
