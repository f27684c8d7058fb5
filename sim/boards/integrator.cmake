# The Integrator board with its system bus's models and the PL010s; the
# images of its configuration and its tests link it (its registration
# joins board_find's table).
set(d ${PROJECT_SOURCE_DIR}/sim)
zorvex_host_library(sim_board_integrator SOURCES
  ${d}/boards/integrator.cc
  ${d}/soc/integrator/integrator.cc
  ${d}/soc/integrator/v3.cc
  DEPS sim_boards sim_ata_disk sim_pl01x sim_pci sim_ahc sim_board_pci_cards)
