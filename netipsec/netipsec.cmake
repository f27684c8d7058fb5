# IPsec key management: the policy database and its lookups, the
# key-management messages and the family-29 sockets that carry them.
set(d ${CMAKE_CURRENT_LIST_DIR})
zorvex_kernel_library(netipsec SOURCES ${d}/key.cc ${d}/key_msg.cc ${d}/key_spd.cc
  ${d}/key_reg.cc ${d}/key_sad.cc ${d}/key_timer.cc ${d}/ipsec.cc ${d}/ipsec_pcb.cc ${d}/ipsec_replay.cc ${d}/ipsec_attach.cc ${d}/key_sysctl.cc ${d}/xform.cc ${d}/key_debug.cc ${d}/keysock.cc
  ${d}/ipsec_mbuf.cc ${d}/xform_ipip.cc ${d}/xform_stats.cc ${d}/ipsec_output.cc ${d}/ipsec_input.cc
  ${d}/xform_ah.cc ${d}/xform_esp.cc ${d}/xform_ipcomp.cc
  DEPS kern_sysctl_base netinet netinet6 net_if libkern_arc4 kern_socket kern_uipc kern_mem kern_time kern_prf opencrypto)
