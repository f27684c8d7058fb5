# The null file system over the layered core.
set(d ${CMAKE_CURRENT_LIST_DIR})
if(EXISTS ${PROJECT_SOURCE_DIR}/kern/vfs.cmake)
  zorvex_kernel_library(nullfs SOURCES ${d}/null_vfsops.cc ${d}/null_vnops.cc
    DEPS layerfs kern_vfs vfs_xattr)
endif()
