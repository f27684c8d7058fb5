# The RT2560 and RT2661 802.11 chip models on the simulated air.
zorvex_host_library(sim_ralink SOURCES ${CMAKE_CURRENT_LIST_DIR}/rt2560.cc
  ${CMAKE_CURRENT_LIST_DIR}/rt2661.cc ${PROJECT_SOURCE_DIR}/sim/dev/eeprom93cx6.cc
  DEPS sim_machine sim_wlan_air)
