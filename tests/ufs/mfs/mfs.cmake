zorvex_ktest(mfs_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/mfs_test.cc LIBS mfs kern_prf)
# Memory disks over the FFS test environment.
if(EXISTS ${PROJECT_SOURCE_DIR}/kern/vfs.cmake)
  zorvex_ktest(mfs_mount_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/mfs_mount_test.cc
    LIBS mfs_vfs mfs kern_disk ${FFS_TEST_LIBS} HOST ${FFS_TEST_HOST})
  target_compile_definitions(mfs_mount_test PRIVATE ZORVEX_FFS_IMAGE_DIR="${FFS_GEN}")
  add_dependencies(mfs_mount_test ffs_test_images)
endif()
