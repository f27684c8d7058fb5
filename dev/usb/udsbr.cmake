# The USB FM tuner under the radio class.
zorvex_kernel_library(dev_udsbr SOURCES ${CMAKE_CURRENT_LIST_DIR}/udsbr.cc
  DEPS dev_usb dev_radio kern_prf)
