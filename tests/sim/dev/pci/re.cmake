# The RTL8169 family Ethernet model on a PCI host model of the test's own.
zorvex_host_test(sim_re_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/host/re_test.cc
  LIBS sim_re sim_boards z)
