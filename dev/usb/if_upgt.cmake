# The PrismGT GW3887 802.11 adapter: its message and firmware rules, and
# the driver.
zorvex_kernel_library(dev_upgt_desc SOURCES ${CMAKE_CURRENT_LIST_DIR}/if_upgt_desc.cc)
zorvex_kernel_library(dev_upgt SOURCES ${CMAKE_CURRENT_LIST_DIR}/if_upgt.cc
  DEPS dev_usbwlan dev_upgt_desc dev_usb net80211 kern_prf)
