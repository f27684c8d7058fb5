# The Intel gigabit Ethernet controller model on the PCI host model.
zorvex_host_library(sim_wm SOURCES ${CMAKE_CURRENT_LIST_DIR}/wm.cc ${CMAKE_CURRENT_LIST_DIR}/wm_ring.cc
  ${PROJECT_SOURCE_DIR}/sim/dev/mdio_wire.cc ${PROJECT_SOURCE_DIR}/sim/dev/mii_phy.cc
  DEPS sim_machine sim_pci)
target_link_libraries(sim_boards PUBLIC sim_wm)
