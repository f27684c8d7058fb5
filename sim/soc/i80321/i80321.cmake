# The i80321/80219 I/O processor's model: interrupt unit and timers on
# coprocessor 6, the peripheral register block and the PCI windows.
zorvex_host_library(sim_i80321 SOURCES ${CMAKE_CURRENT_LIST_DIR}/i80321.cc
  ${CMAKE_CURRENT_LIST_DIR}/i80321_aau.cc
  DEPS sim_machine sim_pci)
