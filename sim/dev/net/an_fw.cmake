# The an card's firmware model.
zorvex_host_library(sim_an_fw SOURCES ${CMAKE_CURRENT_LIST_DIR}/an_fw.cc DEPS sim_machine sim_bap_store sim_sta_join)
