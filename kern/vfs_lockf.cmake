# Advisory record locks, which the file systems' advisory-lock operations
# reach through a weak reference.
zorvex_kernel_library(kern_vfs_lockf SOURCES ${CMAKE_CURRENT_LIST_DIR}/vfs_lockf.cc
  DEPS kern_vfs kern_proc kern_sync kern_mem)
