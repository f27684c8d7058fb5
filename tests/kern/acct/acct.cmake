# Accounting through its kernel entry points on a tmpfs root.
if(EXISTS ${PROJECT_SOURCE_DIR}/kern/vfs.cmake)
  zorvex_ktest(acct_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/acct_test.cc
    LIBS kern_acct tmpfs_env vfs_syscalls tmpfs kern_syscall kern_vfs devsw_none kern_autoconf
    kern_proc secmodel uvm_env pmap_fixture uvm libprop arch_arm_pmap kern_thread kern_mem
    sync_env kern_lockobj kern_sync arch_arm kern_prf time_testclock kern_time)
endif()
