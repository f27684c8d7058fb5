# The AT76C50x 802.11b adapter: its framing rules and firmware table, and
# the driver.
zorvex_kernel_library(dev_atu_desc SOURCES ${CMAKE_CURRENT_LIST_DIR}/if_atu_desc.cc)
zorvex_kernel_library(dev_atu SOURCES ${CMAKE_CURRENT_LIST_DIR}/if_atu.cc
  DEPS dev_atu_desc dev_usb net80211 kern_prf)
