# The aic7xxx SCSI host adapter model on the PCI host model, with its
# SEEPROM and the SCSI bus behind it.
zorvex_host_library(sim_ahc SOURCES ${CMAKE_CURRENT_LIST_DIR}/ahc.cc
  ${CMAKE_SOURCE_DIR}/sim/dev/eeprom93cx6.cc DEPS sim_machine sim_pci sim_scsi)
