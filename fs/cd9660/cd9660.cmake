# The read-only ISO 9660 file system with Rock Ridge and Joliet.
set(d ${CMAKE_CURRENT_LIST_DIR})
if(EXISTS ${PROJECT_SOURCE_DIR}/kern/vfs.cmake)
  zorvex_kernel_library(cd9660 SOURCES
    ${d}/cd9660_util.cc
    ${d}/cd9660_node.cc
    ${d}/cd9660_rrip.cc
    ${d}/cd9660_lookup.cc
    ${d}/cd9660_vnops.cc
    ${d}/cd9660_vfsops.cc
    DEPS kern_vfs kern_proc kern_mem kern_prf)
endif()
