# IPv4 and TCP: the family and its switch, input, output and
# fragmentation, checksums and identifications, interface addresses,
# ICMP, PCBs, UDP, raw IPv4 and the IP socket options.
set(d ${CMAKE_CURRENT_LIST_DIR})
zorvex_kernel_library(netinet SOURCES ${d}/in_proto.cc ${d}/in_cksum.cc ${d}/in.cc
  ${d}/ip_input.cc ${d}/ip_output.cc ${d}/in_pcb.cc ${d}/udp_usrreq.cc ${d}/raw_ip.cc
  ${d}/ip_icmp.cc ${d}/ip_sockopt.cc ${d}/ip_reass.cc ${d}/if_arp.cc ${d}/igmp.cc
  ${d}/tcp_subr.cc ${d}/tcp_timer.cc ${d}/tcp_congctl.cc ${d}/tcp_ctlinput.cc
  ${d}/tcp_input_subr.cc ${d}/tcp_sack.cc ${d}/tcp_input.cc ${d}/tcp_output.cc
  ${d}/tcp_syncache.cc ${d}/tcp_usrreq.cc ${d}/tcp_vtw.cc
  ${d}/ip_encap.cc ${d}/ip_ecn.cc ${d}/in_offload.cc
  DEPS net_if kern_socket kern_uipc kern_mem kern_proc kern_sync kern_time kern_prf)
# The fast-forwarding flow cache, in gateway kernels only.
zorvex_kernel_library(netinet_flow SOURCES ${d}/ip_flow.cc
  DEPS netinet net_if kern_mem kern_sync kern_sysctl_base)
# Random TCP initial sequence numbers for the packet filter's modulation.
zorvex_kernel_library(netinet_rndiss SOURCES ${d}/tcp_rndiss.cc DEPS kern_prf)
