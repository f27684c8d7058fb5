# The UFS layer FFS and ext2 share: in-core inodes, the inode hash, the
# logical block map, directory damage reports, common file-system operations.
set(d ${CMAKE_CURRENT_LIST_DIR})
if(EXISTS ${PROJECT_SOURCE_DIR}/kern/vfs.cmake)
  zorvex_kernel_library(ufs SOURCES
    ${d}/ufs_ihash.cc
    ${d}/ufs_bmap.cc
    ${d}/ufs_lookup.cc
    ${d}/ufs_vnops.cc
    ${d}/ufs_dirops.cc
    ${d}/ufs_namespace.cc
    ${d}/ufs_rename.cc
    ${d}/ufs_vfsops.cc
    ${d}/ufs_inode.cc
    DEPS kern_vfs kern_mem)
  # Block allocation through a file's pages: the VM system's pages.
  zorvex_kernel_library(ufs_balloc SOURCES ${d}/ufs_balloc.cc DEPS ufs genfs_io uvm_ubc uvm_mmap uvm kern_vfs)
endif()
