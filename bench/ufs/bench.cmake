# Files created per second in one FFS directory growing to 10^4 entries,
# against the same creates in one directory of the host's tmpfs.
if(EXISTS ${PROJECT_SOURCE_DIR}/kern/vfs.cmake)
  zorvex_bench(bench_ufs_dir KERNEL ${CMAKE_CURRENT_LIST_DIR}/ufs_dir_work.cc
    HOST ${CMAKE_CURRENT_LIST_DIR}/host/ufs_dir_bench.cc
      ${PROJECT_SOURCE_DIR}/tests/ufs/ffs/host/ffs_image.cc
    LIBS ffs_env ffs ffs_load ffs_format ufs bio_env vfs_env vfs_syscalls kern_vfs devsw_none
      kern_autoconf libprop proc_env kern_proc secmodel thread_env kern_thread kern_mem
      mem_km_fixture sync_env kern_sync arch_arm kern_prf)
  target_link_libraries(bench_ufs_dir PRIVATE ktest_kern)
  target_compile_definitions(bench_ufs_dir PRIVATE
    ZORVEX_FFS_TEST_DIR="${PROJECT_SOURCE_DIR}/tests/ufs/ffs"
    ZORVEX_FFS_IMAGE_DIR="${CMAKE_BINARY_DIR}/gen/tests/ufs/ffs")
endif()
