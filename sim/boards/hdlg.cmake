# The HDL_G board; the images of its configuration and its tests link it
# (its registration joins board_find's table).
set(d ${PROJECT_SOURCE_DIR}/sim)
zorvex_host_library(sim_board_hdl_g SOURCES ${d}/boards/hdlg.cc
  DEPS sim_boards sim_i80321 sim_uart sim_rs5c372 sim_ex sim_tap_link)
