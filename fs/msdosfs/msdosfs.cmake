# The FAT file system: names, times and the boot sector as pure routines;
# volume and nodes over the VFS.
set(d ${CMAKE_CURRENT_LIST_DIR})
zorvex_kernel_library(msdosfs_base SOURCES ${d}/msdosfs_conv.cc ${d}/msdosfs_bpb.cc ${d}/msdosfs_fat.cc DEPS kern_prf)
if(EXISTS ${PROJECT_SOURCE_DIR}/kern/vfs.cmake)
  zorvex_kernel_library(msdosfs SOURCES ${d}/msdosfs_fatio.cc ${d}/msdosfs_fh.cc
    DEPS msdosfs_base kern_vfs kern_mem kern_sync)
  # Nodes, directories, vnode operations and mount, over the page cache.
  zorvex_kernel_library(msdosfs_vfs SOURCES ${d}/msdosfs_denode.cc ${d}/msdosfs_lookup.cc
    ${d}/msdosfs_vnops.cc ${d}/msdosfs_vfsops.cc DEPS msdosfs kern_vfs kern_mem kern_sync)
endif()
