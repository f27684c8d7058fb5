# The an 802.11b core, bus-independent.
zorvex_kernel_library(dev_an SOURCES ${CMAKE_CURRENT_LIST_DIR}/an.cc ${CMAKE_CURRENT_LIST_DIR}/an_if.cc
  DEPS net_if net80211 kern_autoconf)
