# The pf filter at kernel level: tags, attach and hooks, rulesets and
# anchors, the match routines and skip steps, and scapy's packets
# (pf_packets.h, written by gen_pf_packets.py) through the packet tests.
set(d ${CMAKE_CURRENT_LIST_DIR})
zorvex_ktest(pf_test SOURCES ${d}/pf_test.cc
  LIBS pf pflog kern_select netinet netinet6 libkern_arc4 net_if net_bpf_filter kern_socket kern_uipc tmpfs_env
    vfs_syscalls tmpfs kern_syscall kern_vfs devsw_none kern_autoconf kern_proc secmodel uvm_env
    pmap_fixture uvm libprop arch_arm_pmap kern_thread kern_mem sync_env kern_lockobj kern_sync
    arch_arm kern_prf time_testclock kern_time)
# The log header and packet captured above, read back by tshark.
add_test(NAME pf_log.header_read_by_tshark
  COMMAND python3 ${d}/host/pflog_tshark_test.py $<TARGET_FILE:pf_test>)
set_tests_properties(pf_log.header_read_by_tshark PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77)
# The control device from an ARM program on the booted board.
include(${CMAKE_SOURCE_DIR}/tests/userprog/userprog.cmake)
zorvex_userprog(pfprog ARM ${PROJECT_SOURCE_DIR}/tests/userprog/pf_prog.c)
if(ZORVEX_ROOT_IMAGE)
  add_test(NAME pf_board.control_device_on_the_booted_board
    COMMAND python3 ${d}/host/pf_board_test.py ${CMAKE_BINARY_DIR}
      ${ZORVEX_USERPROG_DIR}/pfprog.zorvex.elf ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh)
  set_tests_properties(pf_board.control_device_on_the_booted_board PROPERTIES TIMEOUT 300)
  # The reset answer, synproxy and modulation against the host's TCP,
  # forwarded by the booted board between two namespaces (root only, else
  # skipped).
  zorvex_userprog(pfsynproxyprog ARM ${PROJECT_SOURCE_DIR}/tests/userprog/pf_synproxy_prog.c
    ${PROJECT_SOURCE_DIR}/tests/userprog/ipf6_sys.S)
  zorvex_peer_test(pf_board.reset_synproxy_and_modulation_against_the_host_tcp
    python3 ${d}/host/pf_synproxy_board_test.py ${CMAKE_BINARY_DIR}
      ${ZORVEX_USERPROG_DIR}/pfsynproxyprog.zorvex.elf ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh)
  set_tests_properties(pf_board.reset_synproxy_and_modulation_against_the_host_tcp PROPERTIES
    SKIP_RETURN_CODE 77 TIMEOUT 300)
  # TCP state tracking between the board's two ports (mvgbe0 and a USB
  # adapter), A and B namespaces of the test's own (root only, else skipped).
  zorvex_userprog(pftcpprog ARM ${PROJECT_SOURCE_DIR}/tests/userprog/pf_tcp_prog.c
    ${PROJECT_SOURCE_DIR}/tests/userprog/pf_tcp_sys.S)
  add_test(NAME pf_board.tcp_states_between_two_ports
    COMMAND python3 ${d}/host/pf_tcp_ports_board_test.py ${CMAKE_BINARY_DIR}
      ${ZORVEX_USERPROG_DIR}/pftcpprog.zorvex.elf ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh)
  set_tests_properties(pf_board.tcp_states_between_two_ports PROPERTIES
    SKIP_RETURN_CODE 77 TIMEOUT 300)
  # scapy's packets from A through the board's packet test to B, and the
  # records of pflog0 read through the capture device (root only, else
  # skipped).
  zorvex_userprog(pfpktprog ARM ${PROJECT_SOURCE_DIR}/tests/userprog/pf_pkt_prog.c)
  add_test(NAME pf_board.packets_from_a_to_b_and_their_log
    COMMAND /usr/bin/python3 ${d}/host/pf_packets_board_test.py
      $<TARGET_FILE:zorvex-DE2120_PF-wd0e> ${ZORVEX_USERPROG_DIR}/pfpktprog.zorvex.elf
      ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh)
  set_tests_properties(pf_board.packets_from_a_to_b_and_their_log PROPERTIES
    SKIP_RETURN_CODE 77 TIMEOUT 300)
  # nat between the board's two ports: the host's UDP, ping and port
  # unreachable through it, tshark on both sides (root only, else skipped).
  zorvex_userprog(pfnatprog ARM ${PROJECT_SOURCE_DIR}/tests/userprog/pf_nat_prog.c
    ${PROJECT_SOURCE_DIR}/tests/userprog/pf_tcp_sys.S)
  add_test(NAME pf_board.nat_between_two_ports
    COMMAND python3 ${d}/host/pf_nat_ports_board_test.py ${CMAKE_BINARY_DIR}
      ${ZORVEX_USERPROG_DIR}/pfnatprog.zorvex.elf ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh)
  set_tests_properties(pf_board.nat_between_two_ports PROPERTIES
    SKIP_RETURN_CODE 77 TIMEOUT 300)
endif()
# Bounded fuzz runs over the packet tests and the control commands.
zorvex_ktest(pf_fuzz_test SOURCES ${d}/pf_fuzz_test.cc
  LIBS pf pflog kern_select netinet netinet6 libkern_arc4 net_if net_bpf_filter kern_socket
    kern_uipc tmpfs_env vfs_syscalls tmpfs kern_syscall kern_vfs devsw_none kern_autoconf
    kern_proc secmodel uvm_env pmap_fixture uvm libprop arch_arm_pmap kern_thread kern_mem
    sync_env kern_lockobj kern_sync arch_arm kern_prf time_testclock kern_time)
# Address translation: scapy's packets before and after (pf_nat_vectors.h,
# written by gen_pf_nat.py), the pool hash against a python transcription.
zorvex_ktest(pf_nat_test SOURCES ${d}/pf_nat_test.cc
  LIBS pf pflog kern_select netinet netinet6 libkern_arc4 net_if net_bpf_filter kern_socket kern_uipc tmpfs_env
    vfs_syscalls tmpfs kern_syscall kern_vfs devsw_none kern_autoconf kern_proc secmodel uvm_env
    pmap_fixture uvm libprop arch_arm_pmap kern_thread kern_mem sync_env kern_lockobj kern_sync
    arch_arm kern_prf time_testclock kern_time)
