# The GPIO framework and /dev/gpio.
set(d ${CMAKE_CURRENT_LIST_DIR})
zorvex_kernel_library(dev_gpio SOURCES ${d}/gpio.cc
  DEPS kern_autoconf kern_proc kern_mem kern_sync kern_prf)
