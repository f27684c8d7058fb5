# The concatenated and interleaved disk.
zorvex_kernel_library(dev_ccd SOURCES ${CMAKE_CURRENT_LIST_DIR}/ccd.cc
  DEPS arch_arm_disksubr kern_disk kern_disk_vnode kern_physio kern_vfs kern_thread uvm)
