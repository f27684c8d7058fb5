# What the USB 802.11 adapter drivers share.
zorvex_kernel_library(dev_usbwlan SOURCES ${CMAKE_CURRENT_LIST_DIR}/usbwlan.cc
  DEPS net80211 kern_prf)
