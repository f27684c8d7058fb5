# kernfs: kernel variables, the host name and the message buffer as files.
set(d ${CMAKE_CURRENT_LIST_DIR})
if(EXISTS ${PROJECT_SOURCE_DIR}/kern/vfs.cmake)
  zorvex_kernel_library(kernfs SOURCES
    ${d}/kernfs_subr.cc
    ${d}/kernfs_vnops.cc
    DEPS kern_vfs kern_sysctl_base kern_proc kern_mem kern_prf)
endif()
