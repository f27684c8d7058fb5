# A plain task-file controller of one channel, the test boards' disk.
zorvex_kernel_library(dev_wdc_taskfile SOURCES ${CMAKE_CURRENT_LIST_DIR}/wdc_taskfile.cc
  DEPS dev_ata)
