# The Symbios 53c8xx/53c1010 model with its SCRIPTS processor, on the PCI
# host model, with the SCSI bus behind it.
zorvex_host_library(sim_siop SOURCES ${CMAKE_CURRENT_LIST_DIR}/siop.cc
  DEPS sim_machine sim_boards sim_pci sim_scsi)
