# The RT2500USB 802.11 adapter: its descriptor rules, and the driver.
zorvex_kernel_library(dev_ural_desc SOURCES ${CMAKE_CURRENT_LIST_DIR}/if_ural_desc.cc
  DEPS dev_ralink_phy)
zorvex_kernel_library(dev_ural SOURCES ${CMAKE_CURRENT_LIST_DIR}/if_ural.cc
  DEPS dev_usbwlan dev_ural_desc dev_usb dev_ralink_phy net80211 kern_prf)
