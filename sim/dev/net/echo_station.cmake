# The far station the radio models put on their air.
zorvex_host_library(sim_echo_station SOURCES ${CMAKE_CURRENT_LIST_DIR}/echo_station.cc)
