# The vnode disk with compressed read-only images.
zorvex_kernel_library(dev_vnd SOURCES ${CMAKE_CURRENT_LIST_DIR}/vnd.cc
  DEPS arch_arm_disksubr dev_dkwedge kern_disk kern_physio kern_vfs kern_thread kern_autoconf
  opencrypto_zlib libprop)
