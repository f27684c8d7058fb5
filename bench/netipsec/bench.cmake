# The output policy decision over 1,000 policies: the database walk
# against a connected socket's cached path; ESP output against the clear
# path.
zorvex_bench(bench_netipsec KERNEL ${CMAKE_CURRENT_LIST_DIR}/ipsec_work.cc
    ${CMAKE_CURRENT_LIST_DIR}/esp_work.cc
  HOST ${CMAKE_CURRENT_LIST_DIR}/host/ipsec_bench.cc
  LIBS key_env netipsec opencrypto netinet6 netinet libkern_arc4 kern_select net_if net_bpf_filter kern_socket
    kern_uipc tmpfs_env vfs_syscalls tmpfs kern_syscall kern_vfs devsw_none kern_autoconf kern_proc
    secmodel uvm_env pmap_fixture uvm libprop arch_arm_pmap kern_thread kern_mem sync_env
    kern_lockobj kern_sync arch_arm kern_prf time_testclock kern_time)
target_link_libraries(bench_netipsec PRIVATE ktest_kern)
# The same transfer on the booted board over mvgbe0's TAP: an ARM sender
# counted by the host, and the host's replay into an ARM sink, clear
# against ESP (root and scapy needed). The image comes from the board
# tests' deferred fragment, which runs after this one's first call.
include(${CMAKE_SOURCE_DIR}/tests/userprog/userprog.cmake)
set(ZORVEX_BENCH_NETIPSEC_DIR ${CMAKE_CURRENT_LIST_DIR})
function(zorvex_bench_netipsec_tap_late)
  if(NOT TARGET zorvex-DE2120-wd0e-ipsec)
    return()
  endif()
  set(d ${ZORVEX_BENCH_NETIPSEC_DIR})
  zorvex_userprog(ipsectapbench ARM ${d}/ipsec_tap_bench_prog.c
    ${CMAKE_SOURCE_DIR}/tests/netinet/inet_sys.S)
  zorvex_bench_script(bench_netipsec_tap
    "${d}/ipsec_tap_bench.py $<TARGET_FILE:zorvex-DE2120-wd0e-ipsec> ${ZORVEX_USERPROG_DIR}/ipsectapbench.zorvex.elf ${CMAKE_SOURCE_DIR}/tests/ufs/ffs/mkffs.py \"$@\"")
endfunction()
function(zorvex_bench_netipsec_tap)
  cmake_language(DEFER CALL zorvex_bench_netipsec_tap_late)
endfunction()
cmake_language(DEFER CALL zorvex_bench_netipsec_tap)
