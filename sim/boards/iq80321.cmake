# The IQ80321 board; the images of its configuration and its tests link
# it (its registration joins board_find's table).
set(d ${PROJECT_SOURCE_DIR}/sim)
zorvex_host_library(sim_board_iq80321 SOURCES ${d}/boards/iq80321.cc
  DEPS sim_boards sim_i80321 sim_uart sim_ahc sim_mpt sim_isp sim_siop sim_fxp sim_tap_link
    sim_board_pci_cards)

# The CP3100, the same board with its own devices.
zorvex_host_library(sim_board_cp3100 SOURCES ${d}/boards/cp3100.cc DEPS sim_board_iq80321)
