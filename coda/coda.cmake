# Coda: the vcoda device, the send-and-wait routine of its requests, and
# the node table with the name cache every unit shares.
zorvex_kernel_library(coda_psdev SOURCES ${CMAKE_CURRENT_LIST_DIR}/coda_psdev.cc
  ${CMAKE_CURRENT_LIST_DIR}/coda_subr.cc ${CMAKE_CURRENT_LIST_DIR}/coda_namecache.cc
  ${CMAKE_CURRENT_LIST_DIR}/coda_venus.cc
  DEPS kern_select kern_proc kern_sync kern_mem kern_prf secmodel kern_vfs)
# The file system: mount through a unit, the vnode operations.
if(EXISTS ${PROJECT_SOURCE_DIR}/kern/vfs.cmake)
  zorvex_kernel_library(coda SOURCES ${CMAKE_CURRENT_LIST_DIR}/coda_vfsops.cc
    ${CMAKE_CURRENT_LIST_DIR}/coda_vnops.cc
    DEPS coda_psdev kern_vfs kern_sysctl_base kern_proc kern_mem kern_prf)
  zorvex_vnode_if_header(coda)
endif()
