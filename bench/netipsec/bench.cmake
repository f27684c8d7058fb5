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
