# The file systems' way down at a halt or reboot: it syncs through the
# sync call's body, so it sits above the file system calls.
set(d ${CMAKE_CURRENT_LIST_DIR})
if(EXISTS ${PROJECT_SOURCE_DIR}/kern/vfs.cmake)
  zorvex_kernel_library(kern_vfs_shutdown SOURCES ${d}/vfs_shutdown.cc
    DEPS vfs_syscalls kern_vfs kern_sync)
endif()
