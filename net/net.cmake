# Network interfaces, Ethernet, media, the link domain, packet-filter
# hooks, loopback, the radix tree, the routing table and routing messages.
set(d ${CMAKE_CURRENT_LIST_DIR})
zorvex_kernel_library(net_if SOURCES ${d}/if.cc ${d}/if_ioctl.cc ${d}/link_proto.cc ${d}/pfil.cc
  ${d}/if_loop.cc ${d}/if_ethersubr.cc ${d}/if_media.cc ${d}/radix.cc ${d}/route.cc
  ${d}/rtsock.cc ${d}/raw_usrreq.cc ${d}/bpf_stub.cc
  DEPS kern_uipc kern_mem kern_proc kern_sync kern_time kern_prf)
# The packet filter machine and its validator.
zorvex_kernel_library(net_bpf_filter SOURCES ${d}/bpf_filter.cc DEPS kern_uipc)
# The capture device and the real capture operations.
zorvex_kernel_library(net_bpf SOURCES ${d}/bpf.cc
  DEPS net_if net_bpf_filter kern_select kern_vfs kern_proc kern_time kern_sync)
# The tap virtual Ethernet interface and its device.
zorvex_kernel_library(net_tap SOURCES ${d}/if_tap.cc
  DEPS net_if kern_autoconf kern_select kern_vfs kern_proc kern_time kern_sync)
# The tun tunnel interface and its device.
zorvex_kernel_library(net_tun SOURCES ${d}/if_tun.cc
  DEPS net_if kern_select kern_vfs kern_proc kern_time kern_sync)
# 802.1Q VLAN interfaces over Ethernet parents.
zorvex_kernel_library(net_vlan SOURCES ${d}/if_vlan.cc
  DEPS net_if kern_uipc kern_mem kern_proc kern_prf)
# gif tunnel interfaces with their IPv4 outer family (netinet/in_gif.cc).
zorvex_kernel_library(net_gif SOURCES ${d}/if_gif.cc ${CMAKE_SOURCE_DIR}/netinet/in_gif.cc
  DEPS net_if netinet kern_uipc kern_mem kern_prf)
# faith interfaces and the faith prefix test of the IPv6 input paths.
zorvex_kernel_library(net_faith SOURCES ${d}/if_faith.cc
  DEPS net_if netinet6 kern_uipc kern_mem kern_prf)
# GRE tunnel interfaces over sockets.
zorvex_kernel_library(net_gre SOURCES ${d}/if_gre.cc
  DEPS net_if kern_socket kern_uipc kern_thread kern_mem kern_prf)
# gif's IPv6 outer family, in kernels with both gif and IPv6.
zorvex_kernel_library(net_gif6 SOURCES ${CMAKE_SOURCE_DIR}/netinet6/in6_gif.cc
  DEPS net_gif netinet6 netinet net_if kern_uipc kern_prf)
# PPP over Ethernet with its one user's engine, synchronous PPP.
zorvex_kernel_library(net_pppoe SOURCES ${d}/if_pppoe.cc ${d}/sppp_if.cc ${d}/sppp_cp.cc
  ${d}/sppp_lcp.cc ${d}/sppp_ncp.cc ${d}/sppp_auth.cc
  DEPS net_if net_bpf_filter netinet netinet6 libkern_arc4 kern_uipc kern_mem kern_prf)
# The 6to4 tunnel interface.
zorvex_kernel_library(net_stf SOURCES ${d}/if_stf.cc
  DEPS net_if netinet netinet6 net_bpf_filter kern_uipc kern_mem kern_prf)
# Van Jacobson TCP/IP header compression for the serial PPP links.
zorvex_kernel_library(net_slcompress SOURCES ${d}/slcompress.cc DEPS kern_uipc)
# The registry of PPP packet compressors, and the Deflate method.
zorvex_kernel_library(net_ppp_comp SOURCES ${d}/ppp_compressors.cc DEPS kern_sync)
zorvex_kernel_library(net_ppp_deflate SOURCES ${d}/ppp-deflate.cc
  DEPS net_ppp_comp opencrypto_zlib kern_uipc kern_mem kern_prf)
# The LZW method of PPP compression.
zorvex_kernel_library(net_ppp_qorcomp SOURCES ${d}/ppp_qorcomp.cc
  DEPS net_ppp_comp kern_uipc kern_mem kern_prf)
# PPP interfaces and their asynchronous serial line discipline.
zorvex_kernel_library(net_ppp SOURCES ${d}/if_ppp.cc ${d}/ppp_tty.cc
  DEPS net_if net_slcompress net_ppp_comp net_bpf_filter kern_tty kern_uipc kern_mem kern_prf)
# The Ethernet bridge with its spanning tree.
zorvex_kernel_library(net_bridge SOURCES ${d}/if_bridge.cc ${d}/bridgestp.cc
  DEPS net_if libkern_arc4 kern_thread kern_uipc kern_mem kern_proc kern_prf)
# The bridge's IP filter (commands 23 and 24).
zorvex_kernel_library(net_bridge_ipf SOURCES ${d}/bridge_ipf.cc DEPS net_bridge net_if kern_uipc)
# Token-ring framing with source routing and LLC/SNAP.
zorvex_kernel_library(net_token SOURCES ${d}/if_tokensubr.cc DEPS net_if kern_uipc kern_prf)
