# The network cards' cable options: what each card takes and what it refuses.
zorvex_host_test(sim_pccard_options_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/host/pccard_options_test.cc LIBS sim_boards sim_pccard)
