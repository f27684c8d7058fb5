# The IQ80310 board; the images of its configuration and its tests link
# it (its registration joins board_find's table).
set(d ${PROJECT_SOURCE_DIR}/sim)
zorvex_host_library(sim_board_iq80310 SOURCES ${d}/boards/iq80310.cc
  DEPS sim_boards sim_i80312 sim_uart sim_pciide sim_m41t00 sim_board_pci_cards)
zorvex_host_library(sim_board_teamasa_npwr SOURCES ${d}/boards/teamasa_npwr.cc
  DEPS sim_board_iq80310)
