# Sequential read through ext2 against raw reads of the same test disk.
if(EXISTS ${PROJECT_SOURCE_DIR}/kern/vfs.cmake)
  zorvex_bench(bench_ext2fs KERNEL ${CMAKE_CURRENT_LIST_DIR}/ext2fs_work.cc
    HOST ${CMAKE_CURRENT_LIST_DIR}/host/ext2fs_bench.cc
    LIBS ext2fs_env ext2fs_disk ext2fs ufs bio_env vfs_env kern_vfs devsw_none kern_autoconf libprop
      proc_env kern_proc secmodel thread_env kern_thread kern_mem mem_km_fixture sync_env kern_sync
      arch_arm kern_prf)
  target_link_libraries(bench_ext2fs PRIVATE ktest_kern)
  target_include_directories(bench_ext2fs PRIVATE ${CMAKE_BINARY_DIR}/gen)
endif()
