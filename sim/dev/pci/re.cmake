# The Realtek RTL8169 family Ethernet model on the PCI host model (its
# 93C46 comes with the RTL8139 model's library).
zorvex_host_library(sim_re SOURCES ${CMAKE_CURRENT_LIST_DIR}/re.cc
  DEPS sim_machine sim_pci sim_rtk sim_tap_link)
