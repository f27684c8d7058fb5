# The layered file-system core, and the null and overlay file systems on it.
set(d ${CMAKE_CURRENT_LIST_DIR})
if(EXISTS ${PROJECT_SOURCE_DIR}/kern/vfs.cmake)
  zorvex_kernel_library(layerfs SOURCES
    ${d}/layer_subr.cc
    ${d}/layer_vnops.cc
    ${d}/layer_vfsops.cc
    DEPS kern_vfs kern_mem)
endif()
