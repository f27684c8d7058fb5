# The VOZAVEZ module; the images of its configuration and its tests link
# it (its registration joins board_find's table).
set(d ${PROJECT_SOURCE_DIR}/sim)
zorvex_host_library(sim_board_vozavez SOURCES ${d}/boards/vozavez.cc
  DEPS sim_boards sim_pxa2x0 sim_uart sim_smc91c9x sim_lan9118 sim_tap_link sim_pccard)
