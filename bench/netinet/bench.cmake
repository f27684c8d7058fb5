# UDP echo round trips between an ARM program on the booted board and a
# host echo service over mvgbe0's TAP, against host-to-host round trips
# over a veth pair, in a network namespace of the script's own (root only).
include(${CMAKE_SOURCE_DIR}/tests/userprog/userprog.cmake)
set(ZORVEX_BENCH_NETINET_DIR ${CMAKE_CURRENT_LIST_DIR})
function(zorvex_bench_netinet)
  if(NOT (ZORVEX_ARM_CC AND TARGET zorvex-DE2120-wd0e))
    return()
  endif()
  set(b ${ZORVEX_BENCH_NETINET_DIR})
  zorvex_userprog(udpechobench ARM ${b}/udp_echo.c ${PROJECT_SOURCE_DIR}/tests/netinet/inet_sys.S)
  zorvex_bench_script(bench_netinet_udp_echo
    "${b}/udp_echo_bench.py $<TARGET_FILE:zorvex-DE2120-wd0e> ${ZORVEX_USERPROG_DIR}/udpechobench.zorvex.elf ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh \"$@\"")
endfunction()
cmake_language(DEFER CALL zorvex_bench_netinet)
# Forwarded 64-byte UDP packets per second through a two-interface
# gateway at kernel level, by the flow cache against IP input.
zorvex_bench(bench_netinet_ipflow KERNEL ${CMAKE_CURRENT_LIST_DIR}/ipflow_work.cc
    ${PROJECT_SOURCE_DIR}/tests/netinet/ipflow_env.cc
  HOST ${CMAKE_CURRENT_LIST_DIR}/host/ipflow_bench.cc
  LIBS kern_select netinet_flow netinet libkern_arc4 net_if net_bpf_filter kern_socket kern_uipc
    tmpfs_env vfs_syscalls tmpfs kern_syscall kern_vfs devsw_none kern_autoconf kern_proc secmodel
    uvm_env pmap_fixture uvm libprop arch_arm_pmap kern_thread kern_mem sync_env kern_lockobj
    kern_sync arch_arm kern_prf time_testclock kern_time ktest_kern)
# Forwarded 64-byte UDP packets per second through the booted SMDK2410
# as a gateway, with the flow cache and with maxflows 0, in one run; the
# program is the gateway test's (tests/netinet/netinet.cmake), root only.
function(zorvex_bench_netinet_ipflow_gw)
  if(NOT (ZORVEX_ARM_CC AND TARGET zorvex-SMDK2410-wd0e))
    return()
  endif()
  zorvex_bench_script(bench_netinet_ipflow_gw
    "${ZORVEX_BENCH_NETINET_DIR}/ipflow_gw_bench.py ${CMAKE_BINARY_DIR} ${ZORVEX_USERPROG_DIR}/ipflowgwprog.zorvex.elf ${PROJECT_SOURCE_DIR}/tests/ufs/ffs/mkffs.py \"$@\"")
endfunction()
cmake_language(DEFER CALL zorvex_bench_netinet_ipflow_gw)
