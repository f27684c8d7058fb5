# The quota-control system call: part of the file system calls.
if(TARGET vfs_syscalls)
  zorvex_kernel_sources(vfs_syscalls ${CMAKE_CURRENT_LIST_DIR}/vfs_syscalls_quota.cc)
endif()
