# The key engine over the real socket layer: key sockets written and read
# as a daemon would, the policy messages and the policy lookup.
set(d ${CMAKE_CURRENT_LIST_DIR})
zorvex_kernel_library(key_env SOURCES ${d}/key_env.cc)
zorvex_ktest(netipsec_test SOURCES ${d}/key_sock_test.cc ${d}/key_spd_test.cc ${d}/key_sad_test.cc ${d}/key_timer_test.cc ${d}/key_sysctl_test.cc
  LIBS key_env netipsec netinet6 netinet libkern_arc4 kern_select net_if net_bpf_filter kern_socket kern_uipc
    tmpfs_env vfs_syscalls tmpfs kern_syscall kern_vfs devsw_none kern_autoconf kern_proc secmodel
    uvm_env pmap_fixture uvm libprop arch_arm_pmap kern_thread kern_mem sync_env kern_lockobj
    kern_sync arch_arm kern_prf time_testclock kern_time)
