# The TS7200 board with the EP93xx's models; the images of its
# configuration and its tests link it (its registration joins
# board_find's table).
set(d ${PROJECT_SOURCE_DIR}/sim)
zorvex_host_library(sim_board_ts7200 SOURCES
  ${d}/boards/ts7200.cc
  ${d}/soc/ep93xx/ep93xx.cc
  ${d}/soc/ep93xx/epe.cc
  ${d}/dev/mc146818.cc
  DEPS sim_boards sim_ata_disk sim_tap_link sim_uart sim_cs8900)
