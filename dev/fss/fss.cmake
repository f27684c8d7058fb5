# The file-system snapshot device.
zorvex_kernel_library(dev_fss SOURCES ${CMAKE_CURRENT_LIST_DIR}/fss.cc
  DEPS kern_disk kern_physio kern_vfs kern_thread kern_autoconf)
