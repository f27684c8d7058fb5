# The Prism/WaveLAN-class 802.11b core, bus-independent.
zorvex_kernel_library(dev_wi SOURCES ${CMAKE_CURRENT_LIST_DIR}/wi.cc ${CMAKE_CURRENT_LIST_DIR}/wi_if.cc DEPS net_if net80211 kern_autoconf)
