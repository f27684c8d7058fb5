# The ISA bus framework; the boards' bus space and interrupt routing are
# theirs.
zorvex_kernel_library(dev_isa SOURCES ${CMAKE_CURRENT_LIST_DIR}/isa.cc
  DEPS kern_autoconf libprop)
