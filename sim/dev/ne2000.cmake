# The NE2000-class Ethernet card's model.
zorvex_host_library(sim_ne2000 SOURCES ${CMAKE_CURRENT_LIST_DIR}/ne2000.cc DEPS sim_machine)
