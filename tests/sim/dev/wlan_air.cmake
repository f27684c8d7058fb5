# The simulated air (machine world): who hears a frame, acknowledgement and
# retries, virtual-time ends of exchanges, and the radiotap capture as
# tshark reads it; each machine's air its own.
zorvex_host_test(sim_wlan_air_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/host/wlan_air_test.cc
  LIBS sim_wlan_air sim_boards)
