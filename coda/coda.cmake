# Coda: the vcoda device, the send-and-wait routine of its requests, and
# the node table with the name cache every unit shares.
zorvex_kernel_library(coda_psdev SOURCES ${CMAKE_CURRENT_LIST_DIR}/coda_psdev.cc
  ${CMAKE_CURRENT_LIST_DIR}/coda_subr.cc ${CMAKE_CURRENT_LIST_DIR}/coda_namecache.cc
  DEPS kern_select kern_proc kern_sync kern_mem kern_prf secmodel kern_vfs)
