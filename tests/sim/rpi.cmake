# The Raspberry Pi board's models and its firmware model.
zorvex_host_test(sim_rpi_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/host/rpi_test.cc)
zorvex_link_whole(sim_rpi_test sim_board_rpi)
