# The RT2560 802.11 chip model on the simulated air.
zorvex_host_library(sim_rt2560 SOURCES ${CMAKE_CURRENT_LIST_DIR}/rt2560.cc
  ${PROJECT_SOURCE_DIR}/sim/dev/eeprom93cx6.cc DEPS sim_machine sim_wlan_air)
