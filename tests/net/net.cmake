# The interface layer, Ethernet, media, link addresses, filter hooks,
# loopback, the radix tree and the routing table through their kernel
# entry points.
set(d ${CMAKE_CURRENT_LIST_DIR})
set(NET_GEN ${CMAKE_CURRENT_BINARY_DIR}/gen/tests/net)
add_custom_command(OUTPUT ${NET_GEN}/lpm_cases.h
  COMMAND ${CMAKE_COMMAND} -E make_directory ${NET_GEN}
  COMMAND python3 ${d}/gen_lpm_cases.py ${NET_GEN}/lpm_cases.h
  DEPENDS ${d}/gen_lpm_cases.py)
zorvex_ktest(net_test SOURCES ${d}/net_env.cc ${d}/radix_test.cc ${d}/if_test.cc
    ${d}/ether_test.cc ${d}/route_test.cc ${NET_GEN}/lpm_cases.h
  LIBS net_if kern_uipc proc_env kern_proc secmodel thread_env kern_thread kern_mem
    mem_km_fixture sync_env kern_sync arch_arm kern_prf)
target_include_directories(net_test PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/gen)
zorvex_expect_failure(route.a_stale_cache_without_its_route_stops
  "assertion \"!ro->ro_invalid \\|\\| ro->_ro_rt != NULL\" failed"
  $<TARGET_FILE:net_test> --gtest_also_run_disabled_tests
  --gtest_filter=route.DISABLED_a_stale_cache_without_its_route_stops)
zorvex_expect_failure(route.a_route_without_its_destination_stops
  "assertion \"ro->ro_sa != NULL \\|\\| ro->_ro_rt == NULL\" failed"
  $<TARGET_FILE:net_test> --gtest_also_run_disabled_tests
  --gtest_filter=route.DISABLED_a_route_without_its_destination_stops)
# Routing sockets and interface requests from an ARM program on the board.
include(${CMAKE_SOURCE_DIR}/tests/userprog/userprog.cmake)
function(zorvex_rtsock_board_tests)
  if(NOT (ZORVEX_ARM_CC AND TARGET zorvex-DE2120-wd0e))
    return()
  endif()
  set(b ${CMAKE_SOURCE_DIR}/tests/net/board)
  zorvex_userprog(rtprog ARM ${b}/rt_prog.c ${b}/rt_sys.S)
  # The faith prefix through UDP, TCP and ICMPv6 input, looped back by faith0.
  zorvex_userprog(faithprog ARM ${b}/faith_prog.c ${CMAKE_SOURCE_DIR}/tests/netinet/tcp_sys.S)
  add_test(NAME faith_board.prefix_traffic_reaches_translator_sockets_only
    COMMAND python3 ${b}/faith_board_test.py ${CMAKE_BINARY_DIR}
      ${ZORVEX_USERPROG_DIR}/faithprog.zorvex.elf ${CMAKE_SOURCE_DIR}/tests/ufs/ffs/mkffs.py)
  add_test(NAME rtsock_board.routing_socket_and_interface_requests_from_a_program
    COMMAND python3 ${b}/rt_board_test.py ${CMAKE_BINARY_DIR}
      ${ZORVEX_USERPROG_DIR}/rtprog.zorvex.elf ${CMAKE_SOURCE_DIR}/tests/ufs/ffs/mkffs.py)
  # Capture, tap and tun from an ARM program; the host reads what it captured.
  zorvex_userprog(capprog ARM ${b}/cap_prog.c)
  add_test(NAME capture_board.capture_tap_and_tun_from_a_program
    COMMAND python3 ${b}/cap_board_test.py ${CMAKE_BINARY_DIR}
      ${ZORVEX_USERPROG_DIR}/capprog.zorvex.elf ${CMAKE_SOURCE_DIR}/tests/ufs/ffs/mkffs.py)
  # Capture feedback on every interface of the image (no panic without an input routine).
  zorvex_userprog(bpffbprog ARM ${b}/bpf_feedback_prog.c)
  add_test(NAME capture_board.feedback_on_every_interface_of_the_image
    COMMAND python3 ${b}/bpf_feedback_board_test.py ${CMAKE_BINARY_DIR}
      ${ZORVEX_USERPROG_DIR}/bpffbprog.zorvex.elf ${CMAKE_SOURCE_DIR}/tools/mkrootimg.sh)
  set_tests_properties(capture_board.feedback_on_every_interface_of_the_image PROPERTIES TIMEOUT 180)
  # A VLAN over mvgbe0 against a scripted 802.1Q peer on its TAP (root only).
  zorvex_userprog(vlanprog ARM ${b}/vlan_prog.c ${CMAKE_SOURCE_DIR}/tests/netinet/inet_sys.S)
  zorvex_peer_test(vlan_board.tagged_traffic_with_a_peer_on_the_tap
    python3 ${b}/vlan_board_test.py ${CMAKE_BINARY_DIR}
      ${ZORVEX_USERPROG_DIR}/vlanprog.zorvex.elf ${CMAKE_SOURCE_DIR}/tests/ufs/ffs/mkffs.py)
  set_tests_properties(vlan_board.tagged_traffic_with_a_peer_on_the_tap PROPERTIES
    SKIP_RETURN_CODE 77 TIMEOUT 600)
  # gif0 over mvgbe0 against the host's stack through a relay and a host tun (root only).
  zorvex_userprog(gifprog ARM ${b}/gif_prog.c ${CMAKE_SOURCE_DIR}/tests/netinet/inet_sys.S)
  zorvex_peer_test(gif_board.host_pings_across_the_tunnel
    python3 ${b}/gif_board_test.py ${CMAKE_BINARY_DIR}
      ${ZORVEX_USERPROG_DIR}/gifprog.zorvex.elf ${CMAKE_SOURCE_DIR}/tests/ufs/ffs/mkffs.py)
  set_tests_properties(gif_board.host_pings_across_the_tunnel PROPERTIES
    SKIP_RETURN_CODE 77 TIMEOUT 600)
  # gre0 over mvgbe0 against the host's stack through a relay and a host tun (root only).
  zorvex_userprog(greprog ARM ${b}/gre_prog.c ${CMAKE_SOURCE_DIR}/tests/netinet/tcp_sys.S)
  zorvex_peer_test(gre_board.host_traffic_across_the_tunnel
    python3 ${b}/gre_board_test.py ${CMAKE_BINARY_DIR}
      ${ZORVEX_USERPROG_DIR}/greprog.zorvex.elf ${CMAKE_SOURCE_DIR}/tests/ufs/ffs/mkffs.py)
  set_tests_properties(gre_board.host_traffic_across_the_tunnel PROPERTIES
    SKIP_RETURN_CODE 77 TIMEOUT 600)
  # gif3 over IPv6 and stf0 over mvgbe0 against the host's stack through a
  # relay and two host tuns (root only).
  zorvex_userprog(tunnel6prog ARM ${b}/tunnel6_prog.c ${CMAKE_SOURCE_DIR}/tests/netinet/inet_sys.S)
  zorvex_peer_test(tunnel6_board.gif_over_ipv6_and_6to4_against_the_host
    python3 ${b}/tunnel6_board_test.py ${CMAKE_BINARY_DIR}
      ${ZORVEX_USERPROG_DIR}/tunnel6prog.zorvex.elf ${CMAKE_SOURCE_DIR}/tests/ufs/ffs/mkffs.py)
  set_tests_properties(tunnel6_board.gif_over_ipv6_and_6to4_against_the_host PROPERTIES
    SKIP_RETURN_CODE 77 TIMEOUT 600)
  # pppoe0 over mvgbe0 against a scripted access concentrator on the TAP (root only).
  zorvex_userprog(pppoeprog ARM ${b}/pppoe_prog.c ${CMAKE_SOURCE_DIR}/tests/netinet/inet_sys.S)
  zorvex_peer_test(pppoe_board.session_against_a_scripted_concentrator
    python3 ${b}/pppoe_board_test.py ${CMAKE_BINARY_DIR}
      ${ZORVEX_USERPROG_DIR}/pppoeprog.zorvex.elf ${CMAKE_SOURCE_DIR}/tests/ufs/ffs/mkffs.py)
  set_tests_properties(pppoe_board.session_against_a_scripted_concentrator PROPERTIES
    SKIP_RETURN_CODE 77 TIMEOUT 600)
  # bridge0 over mvgbe0 and tap0 against the host's own bridge with the
  # spanning tree on, through the TAP (root only).
  zorvex_userprog(bridgeprog ARM ${b}/bridge_prog.c ${b}/bridge_sys.S)
  zorvex_peer_test(bridge_board.host_bridge_as_root_and_peer_through_the_tap
    python3 ${b}/bridge_board_test.py ${CMAKE_BINARY_DIR}
      ${ZORVEX_USERPROG_DIR}/bridgeprog.zorvex.elf ${CMAKE_SOURCE_DIR}/tests/ufs/ffs/mkffs.py)
  set_tests_properties(bridge_board.host_bridge_as_root_and_peer_through_the_tap PROPERTIES
    SKIP_RETURN_CODE 77 TIMEOUT 600)
  # bridge0 joining mvgbe0 and a USB adapter, each on the TAP of a host
  # namespace of its own (root only).
  zorvex_peer_test(bridge_board.two_namespaces_reach_each_other_through_two_ports
    python3 ${b}/bridge_ports_board_test.py ${CMAKE_BINARY_DIR}
      ${ZORVEX_USERPROG_DIR}/bridgeprog.zorvex.elf ${CMAKE_SOURCE_DIR}/tests/ufs/ffs/mkffs.py)
  set_tests_properties(bridge_board.two_namespaces_reach_each_other_through_two_ports PROPERTIES
    SKIP_RETURN_CODE 77 TIMEOUT 400)
  # ppp0 on com1's host pseudo-terminal against a scripted RFC 1662 peer;
  # as root also the host's ping through a relay into a host tun.
  zorvex_userprog(pppprog ARM ${b}/ppp_prog.c ${CMAKE_SOURCE_DIR}/tests/netinet/inet_sys.S)
  zorvex_peer_test(ppp_board.lcp_and_pings_over_com1
    python3 ${b}/ppp_board_test.py $<TARGET_FILE:zorvex-DE2120-wd0e>
      ${ZORVEX_USERPROG_DIR}/pppprog.zorvex.elf ${CMAKE_SOURCE_DIR}/tests/ufs/ffs/mkffs.py)
  set_tests_properties(ppp_board.lcp_and_pings_over_com1 PROPERTIES
    SKIP_RETURN_CODE 77 TIMEOUT 600)
endfunction()
cmake_language(DEFER CALL zorvex_rtsock_board_tests)
# The filter machine and validator, capture through kernel entry points.
zorvex_ktest(bpf_test SOURCES ${d}/net_env.cc ${d}/bpf_filter_test.cc ${d}/bpf_capture_test.cc
  LIBS net_bpf net_bpf_filter net_if kern_select devsw_none time_testclock kern_uipc proc_env kern_proc secmodel
    thread_env kern_thread kern_mem mem_km_fixture sync_env kern_sync arch_arm kern_prf)
# The filter machine against tcpdump's compiled programs and libpcap's
# interpreter over a scapy-made corpus (skips when the peers are missing).
find_library(ZORVEX_PCAP_LIB pcap)
find_path(ZORVEX_PCAP_INCLUDE pcap/pcap.h)
if(ZORVEX_PCAP_LIB AND ZORVEX_PCAP_INCLUDE)
  set(bd ${CMAKE_CURRENT_LIST_DIR}/bpf_diff)
  add_executable(bpf_diff_run ${bd}/bpf_diff_kernel.cc ${bd}/host/bpf_diff_run.cc)
  set_source_files_properties(${bd}/bpf_diff_kernel.cc TARGET_DIRECTORY bpf_diff_run
    PROPERTIES COMPILE_OPTIONS "${ZORVEX_KERNEL_CXX_FLAGS};${ZORVEX_WARNINGS}")
  set_source_files_properties(${bd}/host/bpf_diff_run.cc TARGET_DIRECTORY bpf_diff_run
    PROPERTIES COMPILE_OPTIONS "${ZORVEX_HOST_CXX_FLAGS};${ZORVEX_WARNINGS}")
  zorvex_link_whole(bpf_diff_run net_bpf_filter ktest_clock_standin)
  target_link_libraries(bpf_diff_run PRIVATE libkern sim_boards ${ZORVEX_PCAP_LIB})
  add_test(NAME bpf_tcpdump.filter_machine_against_tcpdump_and_libpcap
    COMMAND python3 ${bd}/bpf_tcpdump_diff.py $<TARGET_FILE:bpf_diff_run> ${bd}/bpf_corpus.py)
  set_tests_properties(bpf_tcpdump.filter_machine_against_tcpdump_and_libpcap PROPERTIES
    SKIP_RETURN_CODE 77 TIMEOUT 120)
endif()
# The tun interface's framing through its device entry points.
zorvex_ktest(tun_test SOURCES ${d}/net_env.cc ${d}/tun_test.cc
  LIBS net_tun net_if kern_select kern_uipc proc_env kern_proc secmodel thread_env kern_thread
    devsw_none kern_mem mem_km_fixture sync_env kern_sync arch_arm kern_prf time_testclock)
# The tap interface through its cloner and device entry points.
zorvex_ktest(tap_test SOURCES ${d}/net_env.cc ${d}/tap_test.cc
  LIBS net_tap net_if kern_autoconf libprop kern_select kern_uipc proc_env kern_proc secmodel thread_env
    kern_thread devsw_none kern_mem mem_km_fixture sync_env kern_sync arch_arm kern_prf time_testclock)
# VLAN interfaces over a recording Ethernet parent.
zorvex_ktest(vlan_test SOURCES ${d}/net_env.cc ${d}/vlan_test.cc
  LIBS net_vlan net_if kern_uipc proc_env kern_proc secmodel thread_env kern_thread kern_mem
    mem_km_fixture sync_env kern_sync arch_arm kern_prf)
# Van Jacobson header compression between two link states.
zorvex_ktest(slcompress_test SOURCES ${d}/net_env.cc ${d}/slcompress_test.cc
  LIBS net_slcompress net_if kern_uipc proc_env kern_proc secmodel thread_env kern_thread kern_mem
    mem_km_fixture sync_env kern_sync arch_arm kern_prf)
# The PPP Deflate compressor, against python's zlib in both directions.
zorvex_ktest(ppp_deflate_test SOURCES ${d}/net_env.cc ${d}/ppp_deflate_test.cc
  LIBS net_ppp_deflate net_ppp_comp net_if kern_uipc proc_env kern_proc secmodel thread_env
    kern_thread kern_mem mem_km_fixture sync_env kern_sync arch_arm kern_prf
  HOST ${d}/host/ppp_comp_host.cc)
set_source_files_properties(${d}/host/ppp_comp_host.cc TARGET_DIRECTORY ppp_deflate_test
  PROPERTIES COMPILE_DEFINITIONS "PPPZ_PEER=\"${d}/host/ppp_deflate_peer.py\";PPPLZW_PEER=\"${d}/host/ppp_lzw_peer.py\"")
# The PPP LZW compressor, against a python model in both directions.
zorvex_ktest(ppp_lzw_test SOURCES ${d}/net_env.cc ${d}/ppp_lzw_test.cc
  LIBS net_ppp_qorcomp net_ppp_comp net_if kern_uipc proc_env kern_proc secmodel thread_env
    kern_thread kern_mem mem_km_fixture sync_env kern_sync arch_arm kern_prf
  HOST ${d}/host/ppp_comp_host.cc)
set_source_files_properties(${d}/host/ppp_comp_host.cc TARGET_DIRECTORY ppp_lzw_test
  PROPERTIES COMPILE_DEFINITIONS "PPPZ_PEER=\"${d}/host/ppp_deflate_peer.py\";PPPLZW_PEER=\"${d}/host/ppp_lzw_peer.py\"")
# PPP units on a test terminal line: framing both ways, the daemon's
# reads and writes, queues, modes, commands and the compressor hooks.
zorvex_ktest(ppp_test SOURCES ${d}/net_env.cc ${d}/ppp_test.cc
  LIBS net_ppp net_slcompress net_ppp_comp net_bpf_filter net_if tty_env kern_tty kern_autoconf devsw_none
    kern_uipc proc_env kern_proc secmodel thread_env kern_thread kern_mem mem_km_fixture sync_env
    kern_sync arch_arm kern_prf)
# The synchronous PPP engine on a recording lower layer: receive checks,
# the automaton and its timer, LCP's options, PAP and CHAP.
zorvex_ktest(sppp_test SOURCES ${d}/sppp_test.cc
  LIBS kern_select net_pppoe netinet6 netinet libkern_arc4 net_if net_bpf_filter kern_socket kern_uipc tmpfs_env
    vfs_syscalls tmpfs kern_syscall kern_vfs devsw_none kern_autoconf kern_proc secmodel uvm_env
    pmap_fixture uvm libprop arch_arm_pmap kern_thread kern_mem sync_env kern_lockobj kern_sync
    arch_arm kern_prf time_testclock kern_time)
# The Ethernet bridge over recording Ethernet members; its hash buckets
# against a model of the mixing step written in python at build time.
add_custom_command(OUTPUT ${NET_GEN}/bridge_hash_cases.h
  COMMAND ${CMAKE_COMMAND} -E make_directory ${NET_GEN}
  COMMAND python3 ${d}/gen_bridge_hash.py ${NET_GEN}/bridge_hash_cases.h
  DEPENDS ${d}/gen_bridge_hash.py)
zorvex_ktest(bridge_test SOURCES ${d}/net_env.cc ${d}/bridge_test.cc ${NET_GEN}/bridge_hash_cases.h
  LIBS net_bridge_ipf net_bridge net_if time_testclock kern_time kern_uipc proc_env
    kern_proc secmodel thread_env kern_thread kern_mem mem_km_fixture sync_env kern_sync arch_arm
    kern_prf)
target_include_directories(bridge_test PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/gen)
# faith interfaces over the real IPv4 and IPv6 layers.
zorvex_ktest(faith_test SOURCES ${d}/faith_test.cc
  LIBS net_faith kern_select netinet6 netinet libkern_arc4 net_if net_bpf_filter kern_socket kern_uipc
    tmpfs_env vfs_syscalls tmpfs kern_syscall kern_vfs devsw_none kern_autoconf kern_proc secmodel
    uvm_env pmap_fixture uvm libprop arch_arm_pmap kern_thread kern_mem sync_env kern_lockobj kern_sync
    arch_arm kern_prf time_testclock kern_time)
# Generic tunnel interfaces over the real IPv4 layer and the loopback.
zorvex_ktest(gif_test SOURCES ${d}/gif_test.cc
  LIBS net_gif net_gif6 kern_select netinet6 netinet libkern_arc4 net_if net_bpf_filter kern_socket kern_uipc
    tmpfs_env vfs_syscalls tmpfs kern_syscall kern_vfs devsw_none kern_autoconf kern_proc secmodel
    uvm_env pmap_fixture uvm libprop arch_arm_pmap kern_thread kern_mem sync_env kern_lockobj kern_sync
    arch_arm kern_prf time_testclock kern_time)
# The 6to4 interface over the real IPv4 layer and the loopback.
zorvex_ktest(stf_test SOURCES ${d}/stf_test.cc
  LIBS net_stf kern_select netinet6 netinet libkern_arc4 net_if net_bpf_filter kern_socket kern_uipc
    tmpfs_env vfs_syscalls tmpfs kern_syscall kern_vfs devsw_none kern_autoconf kern_proc secmodel
    uvm_env pmap_fixture uvm libprop arch_arm_pmap kern_thread kern_mem sync_env kern_lockobj kern_sync
    arch_arm kern_prf time_testclock kern_time)
# GRE interfaces over the real socket layer, IPv4 and the loopback.
zorvex_ktest(gre_test SOURCES ${d}/gre_test.cc
  LIBS net_gre kern_select netinet6 netinet libkern_arc4 net_if net_bpf_filter kern_socket kern_uipc
    tmpfs_env vfs_syscalls tmpfs kern_syscall kern_vfs devsw_none kern_autoconf kern_proc secmodel
    uvm_env pmap_fixture uvm libprop arch_arm_pmap kern_thread kern_mem sync_env kern_lockobj kern_sync
    arch_arm kern_prf time_testclock kern_time)
# Token-ring framing; the frames it sends go to a capture that tshark
# decodes (skips when tshark is missing).
zorvex_ktest(token_test SOURCES ${d}/net_env.cc ${d}/token_test.cc
  LIBS net_token net_if kern_uipc proc_env kern_proc secmodel thread_env kern_thread kern_mem
    mem_km_fixture sync_env kern_sync arch_arm kern_prf)
add_test(NAME token.frames_decode_in_tshark
  COMMAND python3 ${d}/host/token_tshark_test.py $<TARGET_FILE:token_test>)
set_tests_properties(token.frames_decode_in_tshark PROPERTIES TIMEOUT 120 SKIP_RETURN_CODE 77)
