# The memory disk.
zorvex_kernel_library(dev_md SOURCES ${CMAKE_CURRENT_LIST_DIR}/md.cc
  DEPS arch_arm_disksubr kern_disk kern_physio kern_autoconf kern_sync kern_mem)
