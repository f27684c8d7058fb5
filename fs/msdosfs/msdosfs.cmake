# The FAT file system: names, times and the boot sector as pure routines;
# volume and nodes over the VFS.
set(d ${CMAKE_CURRENT_LIST_DIR})
zorvex_kernel_library(msdosfs_base SOURCES ${d}/msdosfs_conv.cc ${d}/msdosfs_bpb.cc ${d}/msdosfs_fat.cc DEPS kern_prf)
if(EXISTS ${PROJECT_SOURCE_DIR}/kern/vfs.cmake)
  zorvex_kernel_library(msdosfs_fat SOURCES ${d}/msdosfs_fatio.cc DEPS msdosfs_base kern_vfs)
endif()
