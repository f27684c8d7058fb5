# The RTL8188CU/RTL8192CU 802.11 adapter: its device-free rules and the
# driver.
zorvex_kernel_library(dev_urtwn_desc SOURCES ${CMAKE_CURRENT_LIST_DIR}/if_urtwn_desc.cc)
zorvex_kernel_library(dev_urtwn SOURCES ${CMAKE_CURRENT_LIST_DIR}/if_urtwn.cc
  DEPS dev_usbwlan dev_urtwn_desc dev_usb net80211 kern_prf)
