# The TWINTAIL board; the images of its configuration and its tests link
# it (its registration joins board_find's table).
set(d ${PROJECT_SOURCE_DIR}/sim)
zorvex_host_library(sim_board_twintail SOURCES ${d}/boards/g42xxeb.cc
  DEPS sim_boards sim_pxa2x0 sim_uart sim_ne2000 sim_tap_link sim_pccard)
