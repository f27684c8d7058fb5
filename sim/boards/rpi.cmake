# The Raspberry Pi board with its SoC's models and the PL011; the images of
# its configuration and its tests link it (its registration joins
# board_find's table).
set(d ${PROJECT_SOURCE_DIR}/sim)
zorvex_host_library(sim_board_rpi SOURCES
  ${d}/boards/rpi.cc
  ${d}/soc/bcm2835/bcm2835.cc
  ${d}/soc/bcm2835/units.cc
  ${d}/dev/sdhc_ctlr.cc
  ${d}/dev/usb/dwc_otg.cc
  DEPS sim_boards sim_pl01x sim_sdmmc_card sim_orion_usb sim_rs5c372)
