# fdesc: the calling process's descriptors as files.
set(d ${CMAKE_CURRENT_LIST_DIR})
if(EXISTS ${PROJECT_SOURCE_DIR}/kern/vfs.cmake)
  zorvex_kernel_library(fdesc SOURCES
    ${d}/fdesc_vfsops.cc
    ${d}/fdesc_vnops.cc
    DEPS kern_vfs kern_proc kern_mem kern_prf)
endif()
