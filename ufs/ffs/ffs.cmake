# FFS on-disk records: superblock search, checks and old-format conversion,
# geometry and group-header validation, the map helpers.
zorvex_kernel_library(ffs_format SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/ffs_subr.cc
  ${CMAKE_CURRENT_LIST_DIR}/ffs_superblock.cc)
# Loading a file system's superblock and summary from its device and
# writing them back.
zorvex_kernel_library(ffs_load SOURCES ${CMAKE_CURRENT_LIST_DIR}/ffs_load.cc
  DEPS ffs_format kern_mem)
# The mounted file system: mount and unmount on a device vnode, inodes
# in vnodes, reads and writes through the buffer cache, allocation of
# blocks and inodes, the block map that allocates, truncation.
if(EXISTS ${PROJECT_SOURCE_DIR}/kern/vfs.cmake)
  zorvex_kernel_library(ffs SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/ffs_dinode.cc
    ${CMAKE_CURRENT_LIST_DIR}/ffs_vfsops.cc
    ${CMAKE_CURRENT_LIST_DIR}/ffs_read.cc
    ${CMAKE_CURRENT_LIST_DIR}/ffs_vnops.cc
    ${CMAKE_CURRENT_LIST_DIR}/ffs_mountroot.cc
    ${CMAKE_CURRENT_LIST_DIR}/ffs_alloc.cc
    ${CMAKE_CURRENT_LIST_DIR}/ffs_ialloc.cc
    ${CMAKE_CURRENT_LIST_DIR}/ffs_balloc.cc
    ${CMAKE_CURRENT_LIST_DIR}/ffs_inode.cc
    ${CMAKE_CURRENT_LIST_DIR}/ffs_write.cc
    ${CMAKE_CURRENT_LIST_DIR}/ffs_snapshot.cc
    DEPS ffs_load ffs_format ufs kern_vfs kern_mem)
endif()
# Opening the second-format quota files at mount; FFS reaches it through a
# weak reference.
if(EXISTS ${PROJECT_SOURCE_DIR}/kern/vfs.cmake)
  zorvex_kernel_library(ffs_quota2 SOURCES ${CMAKE_CURRENT_LIST_DIR}/ffs_quota2.cc
    DEPS ffs ufs_quota2)
endif()
# The journal of a mounted file system: log placement, start and stop,
# replay at mount, the commit call-backs. FFS reaches it through weak
# references, so a kernel without the journal mounts without one.
if(EXISTS ${PROJECT_SOURCE_DIR}/kern/vfs.cmake)
  zorvex_kernel_library(ffs_wapbl SOURCES ${CMAKE_CURRENT_LIST_DIR}/ffs_wapbl.cc
    DEPS ffs kern_wapbl kern_disk_vnode)
endif()
