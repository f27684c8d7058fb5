# What the two Symbios drivers share: the chip reset and the bus reset.
zorvex_kernel_library(dev_siop_common SOURCES ${CMAKE_CURRENT_LIST_DIR}/siop_common.cc
  DEPS kern_prf)
