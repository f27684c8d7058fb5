# The EtherLink III controller of the 3Com PC Cards.
zorvex_host_library(sim_elink3 SOURCES ${CMAKE_CURRENT_LIST_DIR}/elink3.cc)
