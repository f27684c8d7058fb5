# The SMDK2800 board with the S3C2800 SoC's model and its PCI bridge (its UARTs the
# S3C24x0's); the images of its configuration and its tests link it (its
# registration joins board_find's table).
set(d ${PROJECT_SOURCE_DIR}/sim)
zorvex_host_library(sim_board_smdk2800 SOURCES
  ${d}/boards/smdk2800.cc
  ${d}/soc/s3c2800/s3c2800.cc
  ${d}/soc/s3c2800/s3c2800_pci.cc
  ${d}/soc/s3c24x0/s3c24x0.cc
  DEPS sim_boards sim_ata_disk sim_pci sim_sip sim_tap_link)
