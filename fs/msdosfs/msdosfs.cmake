# The FAT file system: names, times and the boot sector as pure routines;
# volume and nodes over the VFS.
set(d ${CMAKE_CURRENT_LIST_DIR})
zorvex_kernel_library(msdosfs_base SOURCES ${d}/msdosfs_conv.cc ${d}/msdosfs_bpb.cc ${d}/msdosfs_fat.cc DEPS kern_prf)
