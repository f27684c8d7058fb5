# The rules and radio tables the Ralink 802.11 drivers share.
zorvex_kernel_library(dev_ralink_phy SOURCES ${CMAKE_CURRENT_LIST_DIR}/ralink_phy.cc)
# What the chip cores share, and the cores (no bus front end in any image:
# the tests give them one).
zorvex_kernel_library(dev_ralink_core SOURCES ${CMAKE_CURRENT_LIST_DIR}/ralink_core.cc
  DEPS net80211 kern_prf)
zorvex_kernel_library(dev_rt2560 SOURCES ${CMAKE_CURRENT_LIST_DIR}/rt2560.cc
  DEPS dev_ralink_core dev_ralink_phy dev_usbwlan net80211 kern_prf)
zorvex_kernel_library(dev_rt2661 SOURCES ${CMAKE_CURRENT_LIST_DIR}/rt2661.cc
  DEPS dev_ralink_core dev_ralink_phy dev_usbwlan net80211 kern_prf)
