# The HFA384x-class 802.11b controller's model.
zorvex_host_library(sim_hfa384x SOURCES ${CMAKE_CURRENT_LIST_DIR}/hfa384x.cc DEPS sim_machine sim_bap_store sim_sta_join)
