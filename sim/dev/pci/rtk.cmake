# The Realtek RTL8139 family Ethernet model on the PCI host model.
zorvex_host_library(sim_rtk SOURCES ${CMAKE_CURRENT_LIST_DIR}/rtk.cc
  ${CMAKE_SOURCE_DIR}/sim/dev/eeprom93cx6.cc ${CMAKE_SOURCE_DIR}/sim/dev/mdio_wire.cc
  ${CMAKE_SOURCE_DIR}/sim/dev/mii_phy.cc DEPS sim_machine sim_pci sim_tap_link)
