# The log-structured file system over the shared UFS layer: its record
# checks and checksums alone, then the mounted file system.
set(d ${CMAKE_CURRENT_LIST_DIR})
zorvex_kernel_library(lfs_format SOURCES ${d}/lfs_subr.cc)
if(EXISTS ${PROJECT_SOURCE_DIR}/kern/vfs.cmake)
  zorvex_kernel_library(lfs SOURCES
    ${d}/lfs_vfsops.cc
    ${d}/lfs_vnops.cc
    ${d}/lfs_sysctl.cc
    ${d}/lfs_syscalls.cc
    ${d}/lfs_seglock.cc
    ${d}/lfs_bio.cc
    ${d}/lfs_balloc.cc
    ${d}/lfs_segment.cc
    ${d}/lfs_rfw.cc
    ${d}/lfs_alloc.cc
    ${d}/lfs_dirop.cc
    DEPS lfs_format ufs kern_vfs kern_proc kern_mem kern_prf)
  # The debugging build's write log and dumps.
  zorvex_kernel_library(lfs_debug SOURCES ${d}/lfs_debug.cc DEPS lfs)
  # The module command, over the module system's call packages.
  zorvex_kernel_library(lfs_mod SOURCES ${d}/lfs_modcmd.cc DEPS lfs kern_module)
  # Pages of mapped files, over the VM system's page I/O.
  zorvex_kernel_library(lfs_pages SOURCES ${d}/lfs_pages.cc DEPS lfs genfs_io)
endif()
