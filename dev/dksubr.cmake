# Generic disk-driver routines for pseudo-disk drivers.
zorvex_kernel_library(dev_dksubr SOURCES ${CMAKE_CURRENT_LIST_DIR}/dksubr.cc
  DEPS dev_dkwedge arch_arm_disksubr kern_disk)
