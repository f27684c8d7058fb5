# The IP filter: packet decoding, the rule scan and groups, the per-packet
# check, the control device and tunables, address translation, and its attachment to the IPv4 and IPv6 packet-filter hooks.
set(d ${CMAKE_CURRENT_LIST_DIR}/netinet)
zorvex_kernel_library(ipf SOURCES ${d}/fil_decode.cc ${d}/fil_scan.cc ${d}/fil_check.cc ${d}/fil_output.cc
  ${d}/ip_auth.cc ${d}/ip_fil_zorvex.cc ${d}/ip_fil_ctl.cc ${d}/ip_fil_compat.cc ${d}/ip_fil_tune.cc ${d}/ip_fil_token.cc
  ${d}/ip_fil_tq.cc ${d}/ip_log.cc ${d}/ip_frag.cc ${d}/ip_fil_func.cc
  ${d}/ip_htable.cc ${d}/ip_pool.cc ${d}/ip_lookup.cc ${d}/ip_lookup_iter.cc
  ${d}/ip_nat.cc ${d}/ip_nat_xlate.cc ${d}/ip_nat_ctl.cc ${d}/ip_proxy.cc
  ${d}/ip_proxy_ftp.cc ${d}/ip_proxy_ipsec.cc ${d}/ip_proxy_pptp.cc
  ${d}/ip_proxy_rpcb.cc ${d}/ip_proxy_irc.cc ${d}/ip_proxy_rcmd.cc
  ${d}/ip_proxy_netbios.cc ${d}/ip_proxy_raudio.cc ${d}/ip_proxy_h323.cc
  ${d}/ip_state.cc ${d}/ip_state_tcp.cc ${d}/ip_state_ctl.cc
  DEPS netinet net_if net_bpf_filter libkern_arc4 kern_select kern_uipc kern_mem kern_sync kern_prf)
