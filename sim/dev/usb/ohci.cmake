# The OpenHCI controller model and its PCI function; the PCI function of
# an EHCI controller, the companions' partner.
zorvex_host_library(sim_ohci SOURCES ${CMAKE_CURRENT_LIST_DIR}/ohci.cc
  ${PROJECT_SOURCE_DIR}/sim/dev/pci/ohci.cc ${PROJECT_SOURCE_DIR}/sim/dev/pci/ehci.cc DEPS sim_machine sim_pci sim_orion_usb)
target_link_libraries(sim_boards PUBLIC sim_ohci)
