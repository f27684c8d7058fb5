# Coda: the vcoda device and the send-and-wait routine of its requests.
zorvex_kernel_library(coda_psdev SOURCES ${CMAKE_CURRENT_LIST_DIR}/coda_psdev.cc
  DEPS kern_select kern_proc kern_sync kern_mem kern_prf secmodel)
# Coda nodes and the name cache, shared by every unit.
zorvex_kernel_library(coda_subr SOURCES ${CMAKE_CURRENT_LIST_DIR}/coda_subr.cc
  ${CMAKE_CURRENT_LIST_DIR}/coda_namecache.cc DEPS coda_psdev kern_vfs kern_proc kern_mem kern_prf)
