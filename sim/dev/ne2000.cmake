# The NE2000-class Ethernet card's model (its PHY is the clause 22 model
# sim_wm carries).
zorvex_host_library(sim_ne2000 SOURCES ${CMAKE_CURRENT_LIST_DIR}/ne2000.cc DEPS sim_machine sim_wm)
