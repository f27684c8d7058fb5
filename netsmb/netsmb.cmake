# The SMB requester: mbuf chain cursors, character-set conversion, password
# hashing, the session-service transport.
set(d ${CMAKE_CURRENT_LIST_DIR})
zorvex_kernel_library(netsmb SOURCES
  ${d}/subr_mchain.cc
  ${d}/iconv.cc
  ${d}/smb_crypt.cc
  ${d}/smb_subr.cc
  ${d}/smb_trantcp.cc
  DEPS kern_socket kern_uipc kern_vfs crypto_des kern_mem kern_prf)
