# The PCI host model: functions, buses, bridges and the host bridge.
zorvex_host_library(sim_pci SOURCES ${CMAKE_CURRENT_LIST_DIR}/pci.cc ${CMAKE_CURRENT_LIST_DIR}/inet_sum.cc DEPS sim_machine)
target_link_libraries(sim_boards PUBLIC sim_pci)
