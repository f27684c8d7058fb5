# The NE2000 model's cable: frames at the wire's pace, none into a chip gone.
zorvex_host_test(sim_ne2000_wire_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/host/ne2000_wire_test.cc
  LIBS sim_ne2000)
