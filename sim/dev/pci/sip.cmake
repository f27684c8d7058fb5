# The SiS 900 and DP83815 Ethernet model on the PCI host model.
zorvex_host_library(sim_sip SOURCES ${CMAKE_CURRENT_LIST_DIR}/sip.cc
  ${CMAKE_SOURCE_DIR}/sim/dev/eeprom93cx6.cc ${CMAKE_SOURCE_DIR}/sim/dev/mdio_wire.cc
  ${CMAKE_SOURCE_DIR}/sim/dev/mii_phy.cc DEPS sim_machine sim_pci sim_tap_link)
