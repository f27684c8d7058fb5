# The SPI bus framework and its place in the device tree.
set(d ${CMAKE_CURRENT_LIST_DIR})
zorvex_kernel_library(dev_spi SOURCES ${d}/spi.cc
  DEPS kern_sync kern_mem kern_prf)
zorvex_kernel_library(dev_spi_autoconf SOURCES ${d}/spi_autoconf.cc
  DEPS dev_spi kern_autoconf)
