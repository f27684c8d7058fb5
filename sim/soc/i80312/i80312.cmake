# The i80312 companion chip's model: bridge, ATU with the secondary PCI
# bus, memory controller, GPIO, the I2C unit and the outbound windows.
zorvex_host_library(sim_i80312 SOURCES ${CMAKE_CURRENT_LIST_DIR}/i80312.cc
  DEPS sim_machine sim_pci sim_i80321)
