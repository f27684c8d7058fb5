# The buffer access path the Prism-style 802.11 controller models share.
zorvex_host_library(sim_bap_store SOURCES ${CMAKE_CURRENT_LIST_DIR}/bap_store.cc)
