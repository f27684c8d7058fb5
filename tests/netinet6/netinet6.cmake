# IPv6 over lo0 from an ARM program on the booted board.
include(${CMAKE_SOURCE_DIR}/tests/userprog/userprog.cmake)
function(zorvex_netinet6_tests)
  if(NOT (ZORVEX_ARM_CC AND TARGET zorvex-DE2120-wd0e))
    return()
  endif()
  set(d ${CMAKE_SOURCE_DIR}/tests/netinet6)
  zorvex_userprog(inet6prog ARM ${d}/inet6_prog.c ${d}/inet6_sys.S)
  add_test(NAME netinet6_board.udp_raw_and_options_over_lo0
    COMMAND python3 ${d}/host/inet6_board_test.py ${CMAKE_BINARY_DIR}
      ${ZORVEX_USERPROG_DIR}/inet6prog.zorvex.elf ${CMAKE_SOURCE_DIR}/tests/ufs/ffs/mkffs.py)
  zorvex_userprog(tcp6prog ARM ${d}/tcp6_prog.c ${CMAKE_SOURCE_DIR}/tests/netinet/tcp_sys.S)
  add_test(NAME netinet6_board.tcp_over_lo0
    COMMAND python3 ${d}/host/tcp6_board_test.py ${CMAKE_BINARY_DIR}
      ${ZORVEX_USERPROG_DIR}/tcp6prog.zorvex.elf ${CMAKE_SOURCE_DIR}/tests/ufs/ffs/mkffs.py)
  # Neighbour discovery against the host's own stack over mvgbe0's TAP
  # (root only, else skipped).
  zorvex_userprog(inet6tapprog ARM ${d}/inet6_tap_prog.c ${d}/inet6_sys.S)
  zorvex_peer_test(netinet6_board.neighbour_discovery_against_the_host_stack
    python3 ${d}/host/inet6_tap_test.py ${CMAKE_BINARY_DIR}
      ${ZORVEX_USERPROG_DIR}/inet6tapprog.zorvex.elf ${CMAKE_SOURCE_DIR}/tests/ufs/ffs/mkffs.py)
  set_tests_properties(netinet6_board.neighbour_discovery_against_the_host_stack PROPERTIES
    SKIP_RETURN_CODE 77 TIMEOUT 480)
  # A program as the multicast routing daemon.
  zorvex_userprog(mroute6prog ARM ${d}/mroute6_prog.c ${d}/inet6_sys.S)
  add_test(NAME netinet6_board.multicast_routing_from_a_daemon
    COMMAND python3 ${d}/host/mroute6_board_test.py ${CMAKE_BINARY_DIR}
      ${ZORVEX_USERPROG_DIR}/mroute6prog.zorvex.elf ${CMAKE_SOURCE_DIR}/tests/ufs/ffs/mkffs.py)
  # TCP over IPv6 both ways against the host's sockets over the TAP.
  zorvex_userprog(tcp6tapprog ARM ${d}/tcp6_tap_prog.c ${CMAKE_SOURCE_DIR}/tests/netinet/tcp_sys.S)
  zorvex_peer_test(netinet6_board.tcp_against_the_host_stack
    python3 ${d}/host/tcp6_tap_test.py ${CMAKE_BINARY_DIR}
      ${ZORVEX_USERPROG_DIR}/tcp6tapprog.zorvex.elf ${CMAKE_SOURCE_DIR}/tests/ufs/ffs/mkffs.py)
  set_tests_properties(netinet6_board.tcp_against_the_host_stack PROPERTIES
    SKIP_RETURN_CODE 77 TIMEOUT 480)
  # IPv4 path-MTU discovery of TCP, native and through mapped addresses,
  # against the host's sockets with a scapy-made fragmentation-needed.
  zorvex_userprog(tcppmtutapprog ARM ${d}/tcp_pmtu_tap_prog.c ${CMAKE_SOURCE_DIR}/tests/netinet/tcp_sys.S)
  zorvex_peer_test(netinet6_board.tcp_path_mtu_against_the_host_stack
    python3 ${d}/host/tcp_pmtu_tap_test.py ${CMAKE_BINARY_DIR}
      ${ZORVEX_USERPROG_DIR}/tcppmtutapprog.zorvex.elf ${CMAKE_SOURCE_DIR}/tests/ufs/ffs/mkffs.py)
  set_tests_properties(netinet6_board.tcp_path_mtu_against_the_host_stack PROPERTIES
    SKIP_RETURN_CODE 77 TIMEOUT 480)
endfunction()
cmake_language(DEFER CALL zorvex_netinet6_tests)
# Input, reassembly and scopes at kernel level, fed on lo0.
zorvex_ktest(ip6_input_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ip6_input_test.cc
  LIBS kern_select netinet6 netinet libkern_arc4 net_if net_bpf_filter kern_socket kern_uipc tmpfs_env
    vfs_syscalls tmpfs kern_syscall kern_vfs devsw_none kern_autoconf kern_proc secmodel uvm_env
    pmap_fixture uvm libprop arch_arm_pmap kern_thread kern_mem sync_env kern_lockobj kern_sync
    arch_arm kern_prf time_testclock kern_time)
# Neighbour discovery, identifiers and ICMPv6 input at kernel level on a
# recording Ethernet interface.
zorvex_ktest(nd6_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/nd6_test.cc
    ${PROJECT_SOURCE_DIR}/tests/arch/arm/panic_catch.cc
  LIBS kern_select netinet6 netinet libkern_arc4 net_if net_bpf_filter kern_socket kern_uipc tmpfs_env
    vfs_syscalls tmpfs kern_syscall kern_vfs devsw_none kern_autoconf kern_proc secmodel uvm_env
    pmap_fixture uvm libprop arch_arm_pmap kern_thread kern_mem sync_env kern_lockobj kern_sync
    arch_arm kern_prf time_testclock kern_time)
# Source selection and the address-selection policy table over two
# recording Ethernet interfaces.
zorvex_ktest(in6_src_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/in6_src_test.cc
  LIBS kern_select netinet6 netinet libkern_arc4 net_if net_bpf_filter kern_socket kern_uipc tmpfs_env
    vfs_syscalls tmpfs kern_syscall kern_vfs devsw_none kern_autoconf kern_proc secmodel uvm_env
    pmap_fixture uvm libprop arch_arm_pmap kern_thread kern_mem sync_env kern_lockobj kern_sync
    arch_arm kern_prf time_testclock kern_time)
# The flow cache of a gateway kernel: the IPv6 library with the gateway
# option's flow library.
zorvex_ktest(ip6flow_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ip6flow_test.cc
  LIBS kern_select netinet6_flow netinet6 netinet libkern_arc4 net_if net_bpf_filter kern_socket kern_uipc
    tmpfs_env vfs_syscalls tmpfs kern_syscall kern_vfs devsw_none kern_autoconf kern_proc secmodel
    uvm_env pmap_fixture uvm libprop arch_arm_pmap kern_thread kern_mem sync_env kern_lockobj
    kern_sync arch_arm kern_prf time_testclock kern_time)
# Multicast routing and PIM, a raw socket as the routing daemon.
zorvex_ktest(ip6mroute_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ip6mroute_test.cc
  LIBS kern_select netinet6 netinet libkern_arc4 net_if net_bpf_filter kern_socket kern_uipc
    tmpfs_env vfs_syscalls tmpfs kern_syscall kern_vfs devsw_none kern_autoconf kern_proc secmodel
    uvm_env pmap_fixture uvm libprop arch_arm_pmap kern_thread kern_mem sync_env kern_lockobj
    kern_sync arch_arm kern_prf time_testclock kern_time)
# Checksums and software segmentation at kernel level.
zorvex_ktest(in6_offload_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/in6_offload_test.cc
  LIBS kern_select netinet6 netinet libkern_arc4 net_if net_bpf_filter kern_socket kern_uipc tmpfs_env
    vfs_syscalls tmpfs kern_syscall kern_vfs devsw_none kern_autoconf kern_proc secmodel uvm_env
    pmap_fixture uvm libprop arch_arm_pmap kern_thread kern_mem sync_env kern_lockobj kern_sync
    arch_arm kern_prf time_testclock kern_time)
# TCP's vestigial TIME-WAIT for IPv6 connections over lo0.
zorvex_ktest(tcp6_vtw_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/tcp6_vtw_test.cc
  LIBS kern_select netinet6 netinet libkern_arc4 net_if net_bpf_filter kern_socket kern_uipc tmpfs_env
    vfs_syscalls tmpfs kern_syscall kern_vfs devsw_none kern_autoconf kern_proc secmodel uvm_env
    pmap_fixture uvm libprop arch_arm_pmap kern_thread kern_mem sync_env kern_lockobj kern_sync
    arch_arm kern_prf time_testclock kern_time)
# An interface leaving while sockets hold groups on it, under the
# allocator's poisoning of freed memory.
zorvex_ktest(in6_detach_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/in6_detach_test.cc
  LIBS kern_debug kern_select netinet6 netinet libkern_arc4 net_if net_bpf_filter kern_socket
    kern_uipc tmpfs_env vfs_syscalls tmpfs kern_syscall kern_vfs devsw_none kern_autoconf kern_proc
    secmodel uvm_env pmap_fixture uvm libprop arch_arm_pmap kern_thread kern_mem sync_env
    kern_lockobj kern_sync arch_arm kern_prf time_testclock kern_time)
