# The rules and radio tables the Ralink 802.11 drivers share.
zorvex_kernel_library(dev_ralink_phy SOURCES ${CMAKE_CURRENT_LIST_DIR}/ralink_phy.cc)
