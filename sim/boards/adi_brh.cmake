# The ADI BRH board with its BECC; the images of its configuration and its
# tests link it (its registration joins board_find's table).
set(d ${PROJECT_SOURCE_DIR}/sim)
zorvex_host_library(sim_board_adi_brh SOURCES ${d}/boards/adi_brh.cc
  DEPS sim_boards sim_pci sim_uart sim_pciide sim_board_pci_cards)
