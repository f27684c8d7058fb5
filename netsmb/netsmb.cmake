# The SMB requester: mbuf chain cursors, character-set conversion, password
# hashing, the session-service transport, connection objects, requests and
# transactions, the circuits' I/O threads and the protocol operations.
set(d ${CMAKE_CURRENT_LIST_DIR})
zorvex_kernel_library(netsmb SOURCES
  ${d}/subr_mchain.cc
  ${d}/iconv.cc
  ${d}/smb_crypt.cc
  ${d}/smb_subr.cc
  ${d}/smb_trantcp.cc
  ${d}/smb_conn.cc
  ${d}/smb_rq.cc
  ${d}/smb_iod.cc
  ${d}/smb_smb.cc
  ${d}/smb_dev.cc
  DEPS kern_socket kern_event kern_uipc kern_vfs kern_thread crypto_des kern_mem kern_sync kern_prf)
