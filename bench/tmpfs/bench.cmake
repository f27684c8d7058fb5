# create + write 4 KiB + close + unlink per second on tmpfs, against the
# host's tmpfs.
if(EXISTS ${PROJECT_SOURCE_DIR}/kern/vfs.cmake)
  zorvex_bench(bench_tmpfs KERNEL ${CMAKE_CURRENT_LIST_DIR}/tmpfs_work.cc
    HOST ${CMAKE_CURRENT_LIST_DIR}/host/tmpfs_bench.cc
    LIBS tmpfs_env vfs_syscalls tmpfs kern_vfs devsw_none kern_autoconf kern_proc secmodel uvm_env
      pmap_fixture uvm
      libprop arch_arm_pmap kern_thread kern_mem sync_env kern_lockobj kern_sync arch_arm kern_prf)
  target_link_libraries(bench_tmpfs PRIVATE ktest_kern)
endif()
