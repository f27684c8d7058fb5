# Tests of the Orion gigabit Ethernet unit model and its PHY (machine world).
zorvex_host_test(sim_gbe_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/host/gbe_test.cc LIBS sim_boards)
