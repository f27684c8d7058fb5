# The USB printer.
zorvex_kernel_library(dev_ulpt SOURCES ${CMAKE_CURRENT_LIST_DIR}/ulpt.cc
  DEPS dev_usb kern_prf)
zorvex_vnode_if_header(dev_ulpt)
