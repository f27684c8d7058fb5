# Mbufs and packet tags.
set(d ${CMAKE_CURRENT_LIST_DIR})
zorvex_kernel_library(kern_mbuf SOURCES ${d}/uipc_mbuf.cc ${d}/uipc_mbuf2.cc
  DEPS kern_mem kern_proc kern_sync kern_prf)
