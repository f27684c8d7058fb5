zorvex_ktest(mfs_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/mfs_test.cc LIBS mfs kern_prf tsup_levels_stubs)
# Memory disks over the FFS test environment.
if(EXISTS ${PROJECT_SOURCE_DIR}/kern/vfs.cmake)
  zorvex_ktest(mfs_mount_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/mfs_mount_test.cc
    LIBS mfs_vfs mfs kern_disk ${FFS_TEST_LIBS} HOST ${FFS_TEST_HOST})
  target_compile_definitions(mfs_mount_test PRIVATE ZORVEX_FFS_IMAGE_DIR="${FFS_GEN}")
  add_dependencies(mfs_mount_test ffs_test_images)
endif()
# The server in a process over the real VM system, mounted through the
# mount call on a tmpfs root.
if(EXISTS ${PROJECT_SOURCE_DIR}/kern/vfs.cmake)
  zorvex_ktest(mfs_server_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/mfs_server_test.cc
    LIBS ffs_check mfs_vfs mfs ffs ffs_load ffs_format ufs kern_disk kern_sig tmpfs_env vfs_syscalls tmpfs
      kern_syscall kern_vfs devsw_none kern_autoconf kern_proc secmodel uvm_env pmap_fixture uvm
      libprop arch_arm_pmap kern_thread kern_mem sync_env kern_lockobj kern_sync arch_arm kern_prf
    HOST ${FFS_TEST_HOST})
  target_compile_definitions(mfs_server_test PRIVATE ZORVEX_FFS_IMAGE_DIR="${FFS_GEN}")
  add_dependencies(mfs_server_test ffs_test_images)
endif()
