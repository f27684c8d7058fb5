# The QLogic-style SCSI adapter model on the PCI host model, with its buses.
zorvex_host_library(sim_isp SOURCES ${CMAKE_CURRENT_LIST_DIR}/isp.cc
  DEPS sim_machine sim_pci sim_scsi)
