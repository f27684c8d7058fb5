# The XScale core: its CPU-function table and set-up, its entries in the
# CPU selection, and its part of the pmap (entry patterns, page zero and
# copy through the mini-data cache).
set(d ${CMAKE_CURRENT_LIST_DIR})
zorvex_kernel_library(arch_arm_xscale SOURCES
  ${d}/xscale_cpufunc.cc
  ${d}/xscale_pmap.cc
  DEPS arch_arm arch_arm_pmap)
