# The memory file system's argument record and image I/O.
zorvex_kernel_library(mfs SOURCES ${CMAKE_CURRENT_LIST_DIR}/mfs_image.cc)
# Memory disks mounted as FFS: the device vnode, its server and the mount.
if(EXISTS ${PROJECT_SOURCE_DIR}/kern/vfs.cmake)
  zorvex_kernel_library(mfs_vfs SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/mfs_vfsops.cc
    ${CMAKE_CURRENT_LIST_DIR}/mfs_vnops.cc
    DEPS mfs ffs kern_disk kern_sig kern_vfs kern_mem)
endif()
