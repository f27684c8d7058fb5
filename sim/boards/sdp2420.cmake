# The TISDP2420 board with its SoC's models; the images of its
# configuration and its tests link it (its registration joins
# board_find's table).
set(d ${PROJECT_SOURCE_DIR}/sim)
zorvex_host_library(sim_board_sdp2420 SOURCES
  ${d}/boards/sdp2420.cc
  ${d}/soc/omap2/omap2.cc
  DEPS sim_boards sim_uart sim_ata_disk sim_smc91c9x sim_tap_link)
