# The 3Com EtherLink XL model on the PCI host model (its MII line and
# PHY come with the Intel gigabit model's library).
zorvex_host_library(sim_ex SOURCES ${CMAKE_CURRENT_LIST_DIR}/ex.cc
  DEPS sim_machine sim_pci sim_wm)
