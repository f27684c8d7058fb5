# Sequential reading of a 32 MiB file and stat of a 4-component path per
# second, through a null mount over tmpfs against tmpfs directly.
if(EXISTS ${PROJECT_SOURCE_DIR}/kern/vfs.cmake AND EXISTS ${PROJECT_SOURCE_DIR}/miscfs/nullfs/null.h)
  zorvex_bench(bench_layerfs KERNEL ${CMAKE_CURRENT_LIST_DIR}/layerfs_work.cc
    HOST ${CMAKE_CURRENT_LIST_DIR}/host/layerfs_bench.cc
    LIBS tmpfs_env nullfs layerfs vfs_xattr vfs_syscalls tmpfs kern_vfs devsw_none kern_autoconf
      kern_proc secmodel uvm_env pmap_fixture uvm
      libprop arch_arm_pmap kern_thread kern_mem sync_env kern_lockobj kern_sync arch_arm kern_prf)
  target_link_libraries(bench_layerfs PRIVATE ktest_kern)
endif()
