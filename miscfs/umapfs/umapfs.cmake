# The user-id mapping file system over the layered core.
set(d ${CMAKE_CURRENT_LIST_DIR})
if(EXISTS ${PROJECT_SOURCE_DIR}/kern/vfs.cmake)
  zorvex_kernel_library(umapfs SOURCES ${d}/umap_subr.cc ${d}/umap_vnops.cc ${d}/umap_vfsops.cc
    DEPS layerfs kern_vfs vfs_xattr)
endif()
