# The RT2501USB/RT2601USB 802.11 adapter: its descriptor rules and tables,
# and the driver.
zorvex_kernel_library(dev_rum_desc SOURCES ${CMAKE_CURRENT_LIST_DIR}/if_rum_desc.cc
  DEPS dev_ralink_phy)
zorvex_kernel_library(dev_rum SOURCES ${CMAKE_CURRENT_LIST_DIR}/if_rum.cc
  DEPS dev_usbwlan dev_rum_desc dev_usb dev_ralink_phy net80211 kern_prf)
