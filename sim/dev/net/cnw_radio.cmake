# The cnw radio card's model with the station on its air.
zorvex_host_library(sim_cnw_radio SOURCES ${CMAKE_CURRENT_LIST_DIR}/cnw_radio.cc DEPS sim_machine sim_echo_station)
