# The ray card's model with the ad hoc station on its air.
zorvex_host_library(sim_ray_radio SOURCES ${CMAKE_CURRENT_LIST_DIR}/ray_radio.cc
  DEPS sim_machine sim_wlan_air sim_echo_station)
