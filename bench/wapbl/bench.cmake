# File creation and a sequential write on FFS with the journal against the
# same work without it.
if(EXISTS ${PROJECT_SOURCE_DIR}/kern/vfs.cmake)
  set(d ${CMAKE_CURRENT_LIST_DIR})
  set(t ${PROJECT_SOURCE_DIR}/tests/ufs/ffs)
  zorvex_bench(bench_wapbl KERNEL ${d}/wapbl_work.cc
    HOST ${d}/host/wapbl_bench.cc ${t}/host/ffs_check_host.cc ${t}/host/ffs_image.cc
    LIBS ffs_wapbl kern_wapbl kern_disk_vnode kern_disk ffs_env ffs ffs_load ffs_format ufs
      bio_env vfs_env vfs_syscalls kern_vfs devsw_none kern_autoconf libprop proc_env kern_proc
      secmodel thread_env kern_thread kern_mem mem_km_fixture sync_env kern_sync arch_arm
      kern_prf)
  target_link_libraries(bench_wapbl PRIVATE ktest_kern)
  target_compile_definitions(bench_wapbl PRIVATE ZORVEX_FFS_TEST_DIR="${t}"
    ZORVEX_FFS_IMAGE_DIR="${CMAKE_BINARY_DIR}/gen/tests/ufs/ffs")
endif()
