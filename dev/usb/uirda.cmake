# IrDA dongles: the bridge class with its Sigmatel variant, and the
# STIr4200 carrying raw SIR bytes.
set(d ${CMAKE_CURRENT_LIST_DIR})
zorvex_kernel_library(dev_uirda SOURCES ${d}/uirda.cc ${d}/stuirda.cc
  DEPS dev_usb dev_ir kern_firmload kern_sync kern_prf)
zorvex_kernel_library(dev_ustir SOURCES ${d}/ustir.cc
  DEPS dev_usb dev_ir kern_thread kern_mem kern_prf)
