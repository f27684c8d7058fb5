# Raster operations and the 15/16-bit painter.
zorvex_kernel_library(dev_rasops SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/rasops.cc
  ${CMAKE_CURRENT_LIST_DIR}/rasops15.cc
  DEPS dev_wsfont)
