# IPv4 over lo0 from an ARM program on the booted board, and the checksum
# routines at kernel level against a model in Python.
include(${CMAKE_SOURCE_DIR}/tests/userprog/userprog.cmake)
function(zorvex_netinet_tests)
  if(NOT (ZORVEX_ARM_CC AND TARGET zorvex-DE2120-wd0e))
    return()
  endif()
  set(d ${CMAKE_SOURCE_DIR}/tests/netinet)
  zorvex_userprog(inetprog ARM ${d}/inet_prog.c ${d}/inet_sys.S)
  add_test(NAME netinet_board.udp_raw_and_addresses_over_lo0
    COMMAND python3 ${d}/host/inet_board_test.py ${CMAKE_BINARY_DIR}
      ${ZORVEX_USERPROG_DIR}/inetprog.zorvex.elf ${CMAKE_SOURCE_DIR}/tests/ufs/ffs/mkffs.py)
  # Multicast state over tap clones that come and go: a seeded walk
  # checked against a model.
  zorvex_userprog(mcastfuzzprog ARM ${d}/mcast_fuzz_prog.c ${d}/inet_sys.S)
  add_test(NAME netinet_board.multicast_state_over_tap_clones_fuzz
    COMMAND python3 ${d}/host/mcast_fuzz_test.py ${CMAKE_BINARY_DIR}
      ${ZORVEX_USERPROG_DIR}/mcastfuzzprog.zorvex.elf ${CMAKE_SOURCE_DIR}/tests/ufs/ffs/mkffs.py)
  set_tests_properties(netinet_board.multicast_state_over_tap_clones_fuzz PROPERTIES TIMEOUT 300)
  zorvex_userprog(tcpprog ARM ${d}/tcp_prog.c ${d}/tcp_sys.S)
  add_test(NAME netinet_board.tcp_over_lo0
    COMMAND python3 ${d}/host/tcp_board_test.py ${CMAKE_BINARY_DIR}
      ${ZORVEX_USERPROG_DIR}/tcpprog.zorvex.elf ${CMAKE_SOURCE_DIR}/tests/ufs/ffs/mkffs.py)
  # Against the host's own stack over mvgbe0's TAP (root only, else skipped).
  zorvex_userprog(inettapprog ARM ${d}/inet_tap_prog.c ${d}/inet_sys.S)
  zorvex_peer_test(netinet_board.host_stack_over_the_tap
    python3 ${d}/host/inet_tap_test.py ${CMAKE_BINARY_DIR}
      ${ZORVEX_USERPROG_DIR}/inettapprog.zorvex.elf ${CMAKE_SOURCE_DIR}/tests/ufs/ffs/mkffs.py)
  # An ICMP host redirect against a connected TCP socket (root only, else skipped).
  zorvex_userprog(redirectprog ARM ${d}/redirect_prog.c ${d}/inet_sys.S)
  zorvex_peer_test(netinet_board.tcp_follows_a_host_redirect_over_the_tap
    python3 ${d}/host/redirect_tap_test.py ${CMAKE_BINARY_DIR}
      ${ZORVEX_USERPROG_DIR}/redirectprog.zorvex.elf ${CMAKE_SOURCE_DIR}/tests/ufs/ffs/mkffs.py)
  set_tests_properties(netinet_board.tcp_follows_a_host_redirect_over_the_tap PROPERTIES
    SKIP_RETURN_CODE 77 TIMEOUT 300)
  set_tests_properties(netinet_board.host_stack_over_the_tap PROPERTIES SKIP_RETURN_CODE 77
    TIMEOUT 360)
endfunction()
cmake_language(DEFER CALL zorvex_netinet_tests)
# The SMDK2410 as a gateway with the flow cache between two host
# namespaces, cs0 and a USB adapter its ports: flows made and hit, and the
# packets and controls the fast path leaves alone (root only, else skipped).
function(zorvex_ipflow_gw_tests)
  if(NOT (ZORVEX_ARM_CC AND TARGET zorvex-SMDK2410-wd0e))
    return()
  endif()
  set(d ${CMAKE_SOURCE_DIR}/tests/netinet)
  zorvex_userprog(ipflowgwprog ARM ${d}/ipflow_gw_prog.c ${d}/inet_sys.S LEVEL v4t)
  zorvex_peer_test(ipflow_board.flows_made_hit_and_left_to_the_normal_path_on_the_gateway
    python3 ${d}/host/ipflow_gw_test.py ${CMAKE_BINARY_DIR}
      ${ZORVEX_USERPROG_DIR}/ipflowgwprog.zorvex.elf ${CMAKE_SOURCE_DIR}/tests/ufs/ffs/mkffs.py)
  set_tests_properties(ipflow_board.flows_made_hit_and_left_to_the_normal_path_on_the_gateway
    PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 400)
endfunction()
cmake_language(DEFER CALL zorvex_ipflow_gw_tests)
# Checksums, their software completion and identifications at kernel level (the vectors come from
# gen_cksum_cases.py).
zorvex_ktest(inet_cksum_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/cksum_test.cc
    ${PROJECT_SOURCE_DIR}/netinet/in_cksum.cc
  LIBS kern_uipc proc_env kern_proc secmodel thread_env kern_thread kern_mem
    mem_km_fixture sync_env kern_sync arch_arm kern_prf)
# Address resolution on a recording Ethernet interface (kernel level).
zorvex_ktest(inet_arp_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/arp_test.cc
  LIBS kern_select netinet libkern_arc4 net_if net_bpf_filter kern_socket kern_uipc tmpfs_env
    vfs_syscalls tmpfs kern_syscall kern_vfs devsw_none kern_autoconf kern_proc secmodel uvm_env
    pmap_fixture uvm libprop arch_arm_pmap kern_thread kern_mem sync_env kern_lockobj kern_sync
    arch_arm kern_prf time_testclock kern_time)
# The flow cache of a gateway kernel: the IPv4 library with the gateway
# option's flow library.
zorvex_ktest(ipflow_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ipflow_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/ipflow_env.cc
  LIBS kern_select netinet_flow netinet libkern_arc4 net_if net_bpf_filter kern_socket kern_uipc tmpfs_env
    vfs_syscalls tmpfs kern_syscall kern_vfs devsw_none kern_autoconf kern_proc secmodel uvm_env
    pmap_fixture uvm libprop arch_arm_pmap kern_thread kern_mem sync_env kern_lockobj kern_sync
    arch_arm kern_prf time_testclock kern_time)
# TCP control blocks and timers at kernel level, with IP output and the PCB
# layer replaced by recorders.
zorvex_ktest(tcp_subr_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/tcp_subr_test.cc
    ${PROJECT_SOURCE_DIR}/netinet/in_cksum.cc ${PROJECT_SOURCE_DIR}/netinet/tcp_subr.cc
    ${PROJECT_SOURCE_DIR}/netinet/tcp_timer.cc ${PROJECT_SOURCE_DIR}/netinet/tcp_congctl.cc
    ${PROJECT_SOURCE_DIR}/netinet/tcp_ctlinput.cc
    ${PROJECT_SOURCE_DIR}/netinet/tcp_input_subr.cc
    ${PROJECT_SOURCE_DIR}/netinet/tcp_sack.cc
    ${PROJECT_SOURCE_DIR}/tests/arch/arm/panic_catch.cc
  LIBS kern_uipc proc_env kern_proc secmodel thread_env kern_thread kern_mem
    mem_km_fixture sync_env kern_sync arch_arm kern_prf)
# TCP against a scripted peer on a recording Ethernet interface, with the
# clock ticked by the test (kernel level).
zorvex_ktest(tcp_input_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/tcp_input_test.cc
  LIBS kern_select netinet libkern_arc4 net_if net_bpf_filter kern_socket kern_uipc tmpfs_env
    vfs_syscalls tmpfs kern_syscall kern_vfs devsw_none kern_autoconf kern_proc secmodel uvm_env
    pmap_fixture uvm libprop arch_arm_pmap kern_thread kern_mem sync_env kern_lockobj kern_sync
    arch_arm kern_prf time_testclock kern_time)
# Random initial sequence numbers over a counting strong generator.
zorvex_ktest(tcp_rndiss_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/tcp_rndiss_test.cc
  LIBS netinet_rndiss sync_env kern_sync arch_arm kern_prf)
