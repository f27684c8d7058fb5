# The Am79C930 access layer and the awi 802.11 core on it.
zorvex_kernel_library(dev_am79c930 SOURCES ${CMAKE_CURRENT_LIST_DIR}/am79c930.cc)
zorvex_kernel_library(dev_awi SOURCES ${CMAKE_CURRENT_LIST_DIR}/awi.cc
  DEPS dev_am79c930 net_if net80211 kern_autoconf)
