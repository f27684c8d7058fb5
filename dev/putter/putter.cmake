# The pass-to-user transport device.
zorvex_kernel_library(dev_putter SOURCES ${CMAKE_CURRENT_LIST_DIR}/putter.cc DEPS kern_vfs kern_proc secmodel)
