# What the kernel TCP device saves: a stream received through its ioctl
# (nothing copied out) against the same stream read into user pages with
# read(2), on the same connected pair in the same run.
if(EXISTS ${PROJECT_SOURCE_DIR}/kern/vfs.cmake)
  zorvex_bench(bench_kttcp KERNEL ${CMAKE_CURRENT_LIST_DIR}/kttcp_work.cc
    HOST ${CMAKE_CURRENT_LIST_DIR}/host/kttcp_bench.cc
    LIBS dev_kttcp kern_socket kern_uipc tmpfs_env vfs_syscalls tmpfs kern_syscall kern_vfs devsw_none
      kern_autoconf kern_proc secmodel uvm_env pmap_fixture uvm libprop arch_arm_pmap kern_thread
      kern_mem sync_env kern_lockobj kern_sync arch_arm kern_prf time_testclock kern_time)
  target_link_libraries(bench_kttcp PRIVATE ktest_kern)
endif()
