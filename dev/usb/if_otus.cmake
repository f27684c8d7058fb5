# The AR9170 802.11 adapter: its rules and tables, and the driver.
zorvex_kernel_library(dev_otus_desc SOURCES ${CMAKE_CURRENT_LIST_DIR}/if_otus_desc.cc)
zorvex_kernel_library(dev_otus SOURCES ${CMAKE_CURRENT_LIST_DIR}/if_otus.cc
  DEPS dev_usbwlan dev_otus_desc dev_usb net80211 kern_prf)
