# The generic linear frame buffer.
zorvex_kernel_library(dev_genfb SOURCES ${CMAKE_CURRENT_LIST_DIR}/genfb.cc
  DEPS dev_wsdisplay dev_wsdisplay_vcons dev_rasops dev_wsdisplay_util libprop kern_autoconf)
