# The join the 802.11b card models' firmware runs by itself.
zorvex_host_library(sim_sta_join SOURCES ${CMAKE_CURRENT_LIST_DIR}/sta_join.cc)
