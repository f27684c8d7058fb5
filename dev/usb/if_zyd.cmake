# The ZD1211/ZD1211B 802.11 adapter: its framing rules, its radios and the
# driver.
zorvex_kernel_library(dev_zyd_desc SOURCES ${CMAKE_CURRENT_LIST_DIR}/if_zyd_desc.cc)
zorvex_kernel_library(dev_zyd SOURCES ${CMAKE_CURRENT_LIST_DIR}/if_zyd.cc
  ${CMAKE_CURRENT_LIST_DIR}/if_zyd_rf.cc
  DEPS dev_usbwlan dev_zyd_desc dev_usb net80211 kern_prf)
