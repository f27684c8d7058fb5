# The CS8900/CS8920 Ethernet chip's model.
zorvex_host_library(sim_cs8900 SOURCES ${CMAKE_CURRENT_LIST_DIR}/cs8900.cc DEPS sim_machine)
