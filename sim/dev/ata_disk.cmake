# An ATA disk backed by a host image file, for the SATA controller models.
zorvex_host_library(sim_ata_disk SOURCES ${CMAKE_CURRENT_LIST_DIR}/ata_disk.cc DEPS sim_machine)
