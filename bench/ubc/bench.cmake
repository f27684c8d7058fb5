# Sequential read(2) of a 64 MiB tmpfs file, MB/s, against the host's read
# of a host tmpfs file in the same run.
if(EXISTS ${PROJECT_SOURCE_DIR}/kern/vfs.cmake AND EXISTS ${PROJECT_SOURCE_DIR}/fs/tmpfs)
  zorvex_bench(bench_ubc KERNEL ${CMAKE_CURRENT_LIST_DIR}/ubc_work.cc
    HOST ${CMAKE_CURRENT_LIST_DIR}/host/ubc_bench.cc
    LIBS tmpfs_env vfs_syscalls tmpfs kern_vfs devsw_none kern_autoconf kern_proc secmodel uvm_env
      pmap_fixture uvm
      libprop arch_arm_pmap kern_thread kern_mem sync_env kern_lockobj kern_sync arch_arm kern_prf)
  target_link_libraries(bench_ubc PRIVATE ktest_kern)
endif()
