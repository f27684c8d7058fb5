# The Fusion-MPT IOC model on the PCI host model, with the SCSI bus behind it.
zorvex_host_library(sim_mpt SOURCES ${CMAKE_CURRENT_LIST_DIR}/mpt.cc
  DEPS sim_machine sim_pci sim_scsi)
