# The Bluetooth stack through its kernel entry points, against a scripted
# controller behind the driver operations.
set(d ${CMAKE_CURRENT_LIST_DIR})
zorvex_ktest(netbt_test SOURCES ${d}/bt_env.cc ${d}/hci_unit_test.cc ${d}/hci_link_test.cc ${d}/hci_socket_test.cc ${d}/hci_fuzz_test.cc
  LIBS netbt kern_select kern_socket kern_uipc tmpfs_env vfs_syscalls tmpfs kern_syscall kern_vfs
    devsw_none kern_proc secmodel uvm_env pmap_fixture uvm libprop arch_arm_pmap kern_thread
    kern_mem sync_env kern_lockobj kern_sync arch_arm kern_prf time_testclock kern_time)
