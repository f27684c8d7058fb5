# The read-only HFS+ file system and the volume library under it. The
# library includes no kernel header: it is also built for the host, where
# tests run it on image files.
set(d ${CMAKE_CURRENT_LIST_DIR})
if(EXISTS ${PROJECT_SOURCE_DIR}/kern/vfs.cmake)
  zorvex_kernel_library(hfs SOURCES
    ${d}/libhfs.cc
    ${d}/hfs_vfsops.cc
    ${d}/hfs_vnops.cc
    DEPS kern_vfs kern_proc kern_mem kern_prf)
endif()
zorvex_host_library(libhfs_host SOURCES ${d}/libhfs.cc)
