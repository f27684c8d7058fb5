# The TS7200 board's models.
zorvex_host_test(sim_ts7200_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/host/ts7200_test.cc)
zorvex_link_whole(sim_ts7200_test sim_board_ts7200)
