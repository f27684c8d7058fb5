# Mbufs and packet tags, protocol domains and socket addresses, socket
# buffers.
set(d ${CMAKE_CURRENT_LIST_DIR})
zorvex_kernel_library(kern_uipc SOURCES ${d}/uipc_mbuf.cc ${d}/uipc_mbuf2.cc ${d}/uipc_domain.cc
  ${d}/uipc_socket2.cc
  DEPS kern_mem kern_proc kern_sync kern_time kern_prf)
# The socket layer, the socket system calls and file operations, accept
# filters and local sockets.
zorvex_kernel_library(kern_socket SOURCES ${d}/uipc_soconn.cc ${d}/uipc_socket.cc
  ${d}/uipc_sodata.cc ${d}/sys_socket.cc ${d}/uipc_syscalls.cc ${d}/uipc_accf.cc
  ${d}/uipc_usrreq.cc
  DEPS kern_uipc kern_select kern_sig kern_vfs kern_proc kern_sync kern_time kern_prf kern_mem)
