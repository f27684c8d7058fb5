# The PCI IDE controller model (Acard and generic) on the PCI host model,
# with the ATA disks behind its channels.
zorvex_host_library(sim_pciide SOURCES ${CMAKE_CURRENT_LIST_DIR}/pciide.cc
  DEPS sim_machine sim_pci sim_ata_disk)
target_link_libraries(sim_boards PUBLIC sim_pciide)
