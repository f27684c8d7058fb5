# Raster operations, the 4-, 8- and 15/16-bit painters and rotated screens.
zorvex_kernel_library(dev_rasops SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/rasops.cc
  ${CMAKE_CURRENT_LIST_DIR}/rasops4.cc
  ${CMAKE_CURRENT_LIST_DIR}/rasops8.cc
  ${CMAKE_CURRENT_LIST_DIR}/rasops15.cc
  ${CMAKE_CURRENT_LIST_DIR}/rasops_rotation.cc
  DEPS dev_wsfont)
