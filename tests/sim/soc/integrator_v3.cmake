# The Integrator's PCI host bridge model alone: its configuration window,
# the master abort, the slots' pins and the accesses it refuses.
zorvex_host_test(sim_integrator_v3_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/host/integrator_v3_test.cc
  LIBS sim_boards sim_board_integrator)
