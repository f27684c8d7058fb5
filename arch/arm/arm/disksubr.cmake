# The board's disk labels: native, inside FileCore or a master boot record.
zorvex_kernel_library(arch_arm_disksubr SOURCES ${CMAKE_CURRENT_LIST_DIR}/disksubr.cc
  DEPS kern_disk)
