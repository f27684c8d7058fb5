# ptyfs: the pseudo-terminal file system and its back-end of the clone device.
set(d ${CMAKE_CURRENT_LIST_DIR})
if(EXISTS ${PROJECT_SOURCE_DIR}/kern/vfs.cmake)
  zorvex_kernel_library(ptyfs SOURCES
    ${d}/ptyfs_subr.cc
    ${d}/ptyfs_vnops.cc
    DEPS kern_vfs kern_tty kern_proc kern_mem kern_prf)
endif()
