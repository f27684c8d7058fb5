# The font registry, its built-in font and the font device.
zorvex_kernel_library(dev_wsfont SOURCES ${CMAKE_CURRENT_LIST_DIR}/wsfont.cc)
