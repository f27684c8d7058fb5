# tmpfs: memory accounting, nodes, directories, mount and vnode operations.
set(d ${CMAKE_CURRENT_LIST_DIR})
zorvex_kernel_library(tmpfs SOURCES
  ${d}/tmpfs_mem.cc
  DEPS uvm kern_mem)
