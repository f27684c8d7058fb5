# Tests of the i80321 model: inbound DMA, device pins, and a bounded fuzz
# run of configuration cycles (machine world).
zorvex_host_test(sim_i80321_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/host/i80321_test.cc
  LIBS sim_boards sim_i80321)
