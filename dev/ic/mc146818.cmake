# The MC146818-compatible clock chip's time of day; its front ends are
# the boards'.
zorvex_kernel_library(dev_mc146818 SOURCES ${CMAKE_CURRENT_LIST_DIR}/mc146818.cc
  DEPS kern_time)
