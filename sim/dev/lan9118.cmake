# The SMSC LAN9118-family Ethernet chip's model (its PHY is the clause 22
# model sim_wm carries).
zorvex_host_library(sim_lan9118 SOURCES ${CMAKE_CURRENT_LIST_DIR}/lan9118.cc
  DEPS sim_machine sim_tap_link sim_wm)
