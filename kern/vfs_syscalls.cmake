# The file system calls of the name space, attributes, mounts, statistics
# and file handles; getcwd and the path of a directory.
set(d ${CMAKE_CURRENT_LIST_DIR})
if(EXISTS ${PROJECT_SOURCE_DIR}/kern/vfs.cmake)
  zorvex_kernel_library(vfs_syscalls SOURCES
    ${d}/vfs_getcwd.cc
    ${d}/vfs_syscalls_path.cc
    ${d}/vfs_syscalls_mount.cc
    DEPS kern_vfs)
endif()
