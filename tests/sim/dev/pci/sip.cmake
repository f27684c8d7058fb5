# The SiS 900 / DP83815 / DP83820 Ethernet model on a PCI host model of the
# test's own.
zorvex_host_test(sim_sip_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/host/sip_test.cc
  LIBS sim_sip sim_boards z)
