# The Intel i8255x Ethernet model on the PCI host model.
zorvex_host_library(sim_fxp SOURCES ${CMAKE_CURRENT_LIST_DIR}/fxp.cc DEPS sim_machine sim_pci)
