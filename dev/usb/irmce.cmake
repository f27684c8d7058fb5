# The USB remote-control receiver.
set(d ${CMAKE_CURRENT_LIST_DIR})
zorvex_kernel_library(dev_irmce SOURCES ${d}/irmce.cc DEPS dev_usb dev_cir kern_prf)
