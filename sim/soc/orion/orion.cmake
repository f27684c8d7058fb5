# The Marvell Orion SoC's register-block model.
zorvex_host_library(sim_orion SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/orion.cc
  ${CMAKE_CURRENT_LIST_DIR}/sata.cc
  DEPS sim_machine sim_ata_disk)
target_link_libraries(sim_boards PUBLIC sim_orion)
