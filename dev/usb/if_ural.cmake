# The RT2500USB 802.11 adapter.
zorvex_kernel_library(dev_ural SOURCES ${CMAKE_CURRENT_LIST_DIR}/if_ural.cc
  DEPS dev_usb dev_ralink_phy net80211 kern_prf)
