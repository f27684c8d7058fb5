# ext2 over the shared UFS layer.
set(d ${CMAKE_CURRENT_LIST_DIR})
if(EXISTS ${PROJECT_SOURCE_DIR}/kern/vfs.cmake)
  zorvex_kernel_library(ext2fs SOURCES
    ${d}/ext2fs_subr.cc
    ${d}/ext2fs_vfsops.cc
    ${d}/ext2fs_mountroot.cc
    ${d}/ext2fs_specops.cc
    ${d}/ext2fs_lookup.cc
    ${d}/ext2fs_vnops.cc
    ${d}/ext2fs_inode.cc
    ${d}/ext2fs_alloc.cc
    ${d}/ext2fs_balloc.cc
    ${d}/ext2fs_readwrite.cc
    ${d}/ext2fs_namespace.cc
    ${d}/ext2fs_rename.cc
    DEPS ufs kern_vfs kern_proc kern_mem kern_prf)
endif()
