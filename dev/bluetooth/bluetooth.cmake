# The Bluetooth transports and devices: the H4 serial line discipline.
set(d ${CMAKE_CURRENT_LIST_DIR})
zorvex_kernel_library(dev_btuart SOURCES ${d}/btuart.cc DEPS netbt kern_tty kern_autoconf)
