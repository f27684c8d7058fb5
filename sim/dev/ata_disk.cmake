# An ATA disk backed by a host image file, for the SATA controller models,
# and a plain task-file controller in front of one.
zorvex_host_library(sim_ata_disk SOURCES ${CMAKE_CURRENT_LIST_DIR}/ata_disk.cc ${CMAKE_CURRENT_LIST_DIR}/atapi_drive.cc
  ${CMAKE_CURRENT_LIST_DIR}/taskfile_ctlr.cc DEPS sim_machine)
