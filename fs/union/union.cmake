# The union file system.
set(d ${CMAKE_CURRENT_LIST_DIR})
if(EXISTS ${PROJECT_SOURCE_DIR}/kern/vfs.cmake)
  zorvex_kernel_library(union SOURCES ${d}/union_subr.cc ${d}/union_vnops.cc ${d}/union_vfsops.cc
    DEPS kern_vfs vfs_xattr kern_mem)
endif()
