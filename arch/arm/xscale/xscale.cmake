# The XScale core: its CPU-function table and set-up, its entries in the
# CPU selection, and its part of the pmap (entry patterns, page zero and
# copy through the mini-data cache).
set(d ${CMAKE_CURRENT_LIST_DIR})
zorvex_kernel_library(arch_arm_xscale SOURCES
  ${d}/xscale_cpufunc.cc
  ${d}/xscale_pmap.cc
  DEPS arch_arm arch_arm_pmap)

# The XScale kernels' own Internet checksum over mbuf chains (memory-order
# lanes, the initial sum in the same order). An image takes it in place of
# the network layer's, whose initial sum is in network order.
zorvex_kernel_library(arch_arm_xscale_cksum SOURCES ${d}/xscale_in_cksum.cc)
