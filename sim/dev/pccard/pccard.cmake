# PC Cards (serial, ATA in I/O and memory modes) and the G4250's option
# board with its two sockets.
set(d ${PROJECT_SOURCE_DIR}/sim)
zorvex_host_library(sim_pccard SOURCES ${d}/dev/pccard/pccard.cc ${d}/dev/pccard/elink3_card.cc
  DEPS sim_boards sim_uart sim_ata_disk sim_ncr53c9x sim_aic6360 sim_ne2000 sim_smc91c9x sim_tropic sim_hfa384x
  sim_cnw_radio sim_ray_radio sim_xircom_ce sim_mb86960 sim_am79c930 sim_an_fw sim_tap_link sim_wlan_air sim_elink3)
