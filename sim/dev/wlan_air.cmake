# The simulated air for 802.11 radio models, with its radiotap capture.
zorvex_host_library(sim_wlan_air SOURCES ${CMAKE_CURRENT_LIST_DIR}/wlan_air.cc DEPS sim_machine)
