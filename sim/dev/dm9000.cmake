# The Davicom DM9000 Ethernet chip's model (its PHY is the clause 22 model
# sim_wm carries).
zorvex_host_library(sim_dm9000 SOURCES ${CMAKE_CURRENT_LIST_DIR}/dm9000.cc
  DEPS sim_machine sim_tap_link sim_wm)
