# The Ethernet and SCSI cards that boards with PCI slots place from their
# host links.
set(d ${PROJECT_SOURCE_DIR}/sim)
zorvex_host_library(sim_board_pci_cards SOURCES ${d}/boards/pci_cards.cc
  DEPS sim_machine sim_pci sim_siop sim_fxp sim_wm sim_tap_link)
# The HDL-G's gigabit chip comes from here.
target_link_libraries(sim_boards PUBLIC sim_board_pci_cards)
