# The MB86960 Ethernet controller of the MB86960 cards.
zorvex_host_library(sim_mb86960 SOURCES ${CMAKE_CURRENT_LIST_DIR}/mb86960.cc)
