# The IP filter at kernel level: decoding scapy's packets (ipf_packets.h,
# written by gen_ipf_packets.py), the rule scan, the check, and the filter
# on the IPv4 hooks of a recording Ethernet interface.
set(d ${CMAKE_CURRENT_LIST_DIR})
zorvex_ktest(ipf_test SOURCES ${d}/ipf_test.cc
  LIBS ipf kern_select netinet libkern_arc4 net_if net_bpf_filter kern_socket kern_uipc tmpfs_env
    vfs_syscalls tmpfs kern_syscall kern_vfs devsw_none kern_autoconf kern_proc secmodel uvm_env
    pmap_fixture uvm libprop arch_arm_pmap kern_thread kern_mem sync_env kern_lockobj kern_sync
    arch_arm kern_prf time_testclock kern_time)
# The control device from an ARM program on the booted board.
include(${CMAKE_SOURCE_DIR}/tests/userprog/userprog.cmake)
zorvex_userprog(ipfprog ARM ${PROJECT_SOURCE_DIR}/tests/userprog/ipf_prog.c)
if(ZORVEX_ROOT_IMAGE)
  add_test(NAME ipf_board.control_device_on_the_booted_board
    COMMAND python3 ${d}/host/ipf_board_test.py ${CMAKE_BINARY_DIR}
      ${ZORVEX_USERPROG_DIR}/ipfprog.zorvex.elf ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh)
  set_tests_properties(ipf_board.control_device_on_the_booted_board PROPERTIES TIMEOUT 300)
  # IPv6 replies from the booted board to the host over a TAP (root only,
  # else skipped).
  zorvex_userprog(ipf6tapprog ARM ${PROJECT_SOURCE_DIR}/tests/userprog/ipf6_tap_prog.c
    ${PROJECT_SOURCE_DIR}/tests/userprog/ipf6_sys.S)
  zorvex_peer_test(ipf_board.ipv6_replies_to_the_host_over_the_tap
    python3 ${d}/host/ipf6_tap_test.py ${CMAKE_BINARY_DIR}
      ${ZORVEX_USERPROG_DIR}/ipf6tapprog.zorvex.elf ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh)
  set_tests_properties(ipf_board.ipv6_replies_to_the_host_over_the_tap PROPERTIES
    SKIP_RETURN_CODE 77 TIMEOUT 300)
  # The state table with TCP forwarded by the booted board between two
  # namespaces (root only, else skipped).
  zorvex_userprog(ipfstateprog ARM ${PROJECT_SOURCE_DIR}/tests/userprog/ipf_state_prog.c
    ${PROJECT_SOURCE_DIR}/tests/userprog/ipf6_sys.S)
  zorvex_peer_test(ipf_board.state_kept_for_tcp_through_the_board
    python3 ${d}/host/ipf_state_board_test.py ${CMAKE_BINARY_DIR}
      ${ZORVEX_USERPROG_DIR}/ipfstateprog.zorvex.elf ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh)
  set_tests_properties(ipf_board.state_kept_for_tcp_through_the_board PROPERTIES
    SKIP_RETURN_CODE 77 TIMEOUT 300)
  # A table of rule sets loaded from the root by an ARM program, with
  # scapy's packets from one namespace to another through the board and
  # tshark's reading of what it sent (root only, else skipped).
  zorvex_userprog(ipfmatrixprog ARM ${PROJECT_SOURCE_DIR}/tests/userprog/ipf_matrix_prog.c
    ${PROJECT_SOURCE_DIR}/tests/netinet/inet_sys.S)
  zorvex_peer_test(ipf_board.rule_sets_judge_packets_between_two_namespaces
    python3 ${d}/host/ipf_matrix_board_test.py ${CMAKE_BINARY_DIR}
      ${ZORVEX_USERPROG_DIR}/ipfmatrixprog.zorvex.elf ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh)
  set_tests_properties(ipf_board.rule_sets_judge_packets_between_two_namespaces PROPERTIES
    SKIP_RETURN_CODE 77 TIMEOUT 480)
endif()
# A bounded fuzz run over the decoder and the check.
zorvex_ktest(ipf_fuzz_test SOURCES ${d}/ipf_fuzz_test.cc
  LIBS ipf kern_select netinet libkern_arc4 net_if net_bpf_filter kern_socket kern_uipc tmpfs_env
    vfs_syscalls tmpfs kern_syscall kern_vfs devsw_none kern_autoconf kern_proc secmodel uvm_env
    pmap_fixture uvm libprop arch_arm_pmap kern_thread kern_mem sync_env kern_lockobj kern_sync
    arch_arm kern_prf time_testclock kern_time)
# Address translation: scapy's packets (nat_packets.h, written by
# gen_nat_packets.py) through the NAT checks, and the NAT minor's operations.
zorvex_ktest(ipf_nat_test SOURCES ${d}/ipf_nat_test.cc
  LIBS ipf kern_select netinet libkern_arc4 net_if net_bpf_filter kern_socket kern_uipc tmpfs_env
    vfs_syscalls tmpfs kern_syscall kern_vfs devsw_none kern_autoconf kern_proc secmodel uvm_env
    pmap_fixture uvm libprop arch_arm_pmap kern_thread kern_mem sync_env kern_lockobj kern_sync
    arch_arm kern_prf time_testclock kern_time)
# A bounded fuzz run over address translation and session restores.
zorvex_ktest(ipf_nat_fuzz_test SOURCES ${d}/ipf_nat_fuzz_test.cc
  LIBS ipf kern_select netinet libkern_arc4 net_if net_bpf_filter kern_socket kern_uipc tmpfs_env
    vfs_syscalls tmpfs kern_syscall kern_vfs devsw_none kern_autoconf kern_proc secmodel uvm_env
    pmap_fixture uvm libprop arch_arm_pmap kern_thread kern_mem sync_env kern_lockobj kern_sync
    arch_arm kern_prf time_testclock kern_time)
# The state table: scapy's packets (state_packets.h, written by
# gen_state_packets.py) through creation and the state check, and the
# state minor's operations.
zorvex_ktest(ipf_state_test SOURCES ${d}/ipf_state_test.cc
  LIBS ipf kern_select netinet libkern_arc4 net_if net_bpf_filter kern_socket kern_uipc tmpfs_env
    vfs_syscalls tmpfs kern_syscall kern_vfs devsw_none kern_autoconf kern_proc secmodel uvm_env
    pmap_fixture uvm libprop arch_arm_pmap kern_thread kern_mem sync_env kern_lockobj kern_sync
    arch_arm kern_prf time_testclock kern_time)
# Replies to IPv6 packets (reply6_packets.h, written by
# gen_reply6_packets.py) and IPv6 re-injection, on a recording interface.
zorvex_ktest(ipf_reply6_test SOURCES ${d}/ipf_reply6_test.cc
  LIBS ipf netinet6 kern_select netinet libkern_arc4 net_if net_bpf_filter kern_socket kern_uipc tmpfs_env
    vfs_syscalls tmpfs kern_syscall kern_vfs devsw_none kern_autoconf kern_proc secmodel uvm_env
    pmap_fixture uvm libprop arch_arm_pmap kern_thread kern_mem sync_env kern_lockobj kern_sync
    arch_arm kern_prf time_testclock kern_time)
