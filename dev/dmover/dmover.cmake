# The data-mover framework and its software back end.
set(d ${CMAKE_CURRENT_LIST_DIR})
zorvex_kernel_library(dev_dmover SOURCES ${d}/dmover.cc
  DEPS kern_thread kern_mem kern_sync kern_proc arch_arm kern_prf)
zorvex_kernel_library(dev_swdmover SOURCES ${d}/swdmover.cc
  DEPS dev_dmover kern_thread kern_vfs)
# The user device: request and response records on cloned files.
zorvex_kernel_library(dev_dmover_io SOURCES ${d}/dmover_io.cc
  DEPS dev_dmover kern_vfs kern_thread kern_mem kern_sync uvm kern_prf)
