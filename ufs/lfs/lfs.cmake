# The log-structured file system over the shared UFS layer.
set(d ${CMAKE_CURRENT_LIST_DIR})
if(EXISTS ${PROJECT_SOURCE_DIR}/kern/vfs.cmake)
  zorvex_kernel_library(lfs SOURCES
    ${d}/lfs_subr.cc
    ${d}/lfs_vfsops.cc
    ${d}/lfs_vnops.cc
    DEPS ufs kern_vfs kern_proc kern_mem kern_prf)
endif()
