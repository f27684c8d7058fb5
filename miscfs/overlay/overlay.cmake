# The overlay file system over the layered core.
set(d ${CMAKE_CURRENT_LIST_DIR})
if(EXISTS ${PROJECT_SOURCE_DIR}/kern/vfs.cmake)
  zorvex_kernel_library(overlay SOURCES ${d}/overlay_vfsops.cc ${d}/overlay_vnops.cc
    DEPS layerfs kern_vfs vfs_xattr)
endif()
