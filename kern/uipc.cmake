# Mbufs and packet tags, protocol domains and socket addresses, socket
# buffers.
set(d ${CMAKE_CURRENT_LIST_DIR})
zorvex_kernel_library(kern_uipc SOURCES ${d}/uipc_mbuf.cc ${d}/uipc_mbuf2.cc ${d}/uipc_domain.cc
  ${d}/uipc_socket2.cc
  DEPS kern_mem kern_proc kern_sync kern_time kern_prf)
