# Raster operations, the 1-, 2-, 4-, 8-, 15/16-, 24- and 32-bit painters
# and rotated screens.
zorvex_kernel_library(dev_rasops SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/rasops.cc
  ${CMAKE_CURRENT_LIST_DIR}/rasops4.cc
  ${CMAKE_CURRENT_LIST_DIR}/rasops8.cc
  ${CMAKE_CURRENT_LIST_DIR}/rasops15.cc
  ${CMAKE_CURRENT_LIST_DIR}/rasops1.cc
  ${CMAKE_CURRENT_LIST_DIR}/rasops2.cc
  ${CMAKE_CURRENT_LIST_DIR}/rasops24.cc
  ${CMAKE_CURRENT_LIST_DIR}/rasops32.cc
  ${CMAKE_CURRENT_LIST_DIR}/rasops_packed.cc
  ${CMAKE_CURRENT_LIST_DIR}/rasops_rotation.cc
  DEPS dev_wsfont)
