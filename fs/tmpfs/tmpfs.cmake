# tmpfs: memory accounting, nodes, directories, mount and vnode operations.
set(d ${CMAKE_CURRENT_LIST_DIR})
zorvex_kernel_library(tmpfs_mem SOURCES ${d}/tmpfs_mem.cc DEPS uvm kern_mem)
# The rest stands on the VFS core.
if(EXISTS ${PROJECT_SOURCE_DIR}/kern/vfs.cmake)
  zorvex_kernel_library(tmpfs SOURCES
    ${d}/tmpfs_subr.cc
    ${d}/tmpfs_dir.cc
    ${d}/tmpfs_data.cc
    ${d}/tmpfs_vfsops.cc
    ${d}/tmpfs_vnops.cc
    ${d}/tmpfs_rename.cc
    ${d}/tmpfs_vectors.cc
    ${d}/tmpfs_standins.cc
    DEPS tmpfs_mem kern_vfs uvm_ubc uvm kern_mem)
endif()
