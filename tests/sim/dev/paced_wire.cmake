# The card cables' pacing: frames at the wire's rate, none into a card gone.
zorvex_host_test(sim_paced_wire_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/host/paced_wire_test.cc
  LIBS sim_machine)
