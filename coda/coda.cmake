# Coda: the vcoda device and the send-and-wait routine of its requests.
zorvex_kernel_library(coda_psdev SOURCES ${CMAKE_CURRENT_LIST_DIR}/coda_psdev.cc
  DEPS kern_select kern_proc kern_sync kern_mem kern_prf secmodel)
