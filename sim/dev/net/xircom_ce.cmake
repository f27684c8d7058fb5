# The Xircom CE Ethernet controller of the Xircom cards.
zorvex_host_library(sim_xircom_ce SOURCES ${CMAKE_CURRENT_LIST_DIR}/xircom_ce.cc DEPS sim_wm)
