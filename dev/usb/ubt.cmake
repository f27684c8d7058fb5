# The USB Bluetooth transport, and the firmware loader of the controller
# that comes up without its firmware.
set(d ${CMAKE_CURRENT_LIST_DIR})
zorvex_kernel_library(dev_ubt SOURCES ${d}/ubt.cc DEPS dev_usb kern_prf)
zorvex_kernel_library(dev_aubtfwl SOURCES ${d}/aubtfwl.cc DEPS dev_usb kern_prf)
