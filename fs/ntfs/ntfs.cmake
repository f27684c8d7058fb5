# NTFS: reads everything, overwrites in place inside existing clusters.
set(d ${CMAKE_CURRENT_LIST_DIR})
if(EXISTS ${PROJECT_SOURCE_DIR}/kern/vfs.cmake)
  zorvex_kernel_library(ntfs SOURCES
    ${d}/ntfs_subr.cc
    ${d}/ntfs_dir.cc
    ${d}/ntfs_vnops.cc
    ${d}/ntfs_vfsops.cc
    DEPS kern_vfs kern_proc kern_mem kern_prf)
endif()
