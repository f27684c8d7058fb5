# The TROPIC token-ring adapter's model with its emulated ring.
zorvex_host_library(sim_tropic SOURCES ${CMAKE_CURRENT_LIST_DIR}/tropic.cc DEPS sim_machine sim_echo_station)
