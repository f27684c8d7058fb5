# IPv6: the family and its switch, input, output and fragmentation,
# reassembly and extension headers, identifiers, scopes, checksums,
# forwarding, socket and packet options, PCBs, UDP and raw IPv6, interface
# addresses and attachment, neighbour discovery and ICMPv6.
set(d ${CMAKE_CURRENT_LIST_DIR})
zorvex_kernel_library(netinet6 SOURCES ${d}/in6_proto.cc ${d}/in6.cc ${d}/scope6.cc
  ${d}/ip6_input.cc ${d}/ip6_dstaddr.cc ${d}/ip6_output.cc ${d}/ip6_forward.cc ${d}/frag6.cc ${d}/ip6_id.cc
  ${d}/in6_cksum.cc ${d}/in6_offload.cc ${d}/ip6_sockopt.cc ${d}/in6_pcb.cc ${d}/in6_src.cc ${d}/udp6_usrreq.cc ${d}/tcp6_usrreq.cc ${d}/ip6_mroute.cc ${d}/raw_ip6.cc
  ${d}/icmp6.cc ${d}/nd6.cc ${d}/nd6_nbr.cc ${d}/nd6_rtr.cc ${d}/mld6.cc ${d}/icmp6_redirect.cc ${d}/icmp6_nodeinfo.cc ${d}/in6_ifattach.cc ${d}/in6_control.cc ${d}/ip6_encap.cc
  DEPS netinet net_if kern_socket kern_uipc kern_mem kern_proc kern_sync kern_time kern_prf kern_sysctl_base)
# The fast-forwarding flow cache, in gateway kernels only.
zorvex_kernel_library(netinet6_flow SOURCES ${d}/ip6_flow.cc
  DEPS netinet6 net_if kern_mem kern_sync kern_sysctl_base)
