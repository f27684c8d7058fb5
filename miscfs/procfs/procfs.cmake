# procfs: processes as directories of files, with the Linux-format files.
set(d ${CMAKE_CURRENT_LIST_DIR})
if(EXISTS ${PROJECT_SOURCE_DIR}/kern/vfs.cmake)
  zorvex_kernel_library(procfs SOURCES
    ${d}/procfs_subr.cc
    ${d}/procfs_vnops.cc
    ${d}/procfs_files.cc
    DEPS kern_vfs kern_proc kern_proc_sysctl kern_ptrace kern_mem kern_prf uvm)
endif()
