# The buffer cache and the I/O request record.
set(d ${CMAKE_CURRENT_LIST_DIR})
zorvex_kernel_library(kern_vfs_bio SOURCES
  ${d}/vfs_bio.cc
  DEPS kern_proc kern_thread kern_mem kern_sync kern_prf)
