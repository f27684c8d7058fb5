# Disk quotas on a mounted FFS, written through the allocator.
set(d ${CMAKE_CURRENT_LIST_DIR})
if(TARGET ffs_env)
  zorvex_ktest(ufs_quota_ffs_test SOURCES ${d}/ufs_quota_ffs_test.cc
    LIBS ufs_quotactl ${FFS_TEST_LIBS} HOST ${FFS_TEST_HOST} ${PROJECT_SOURCE_DIR}/tests/ufs/ffs/host/ffs_check_host.cc)
  target_compile_definitions(ufs_quota_ffs_test PRIVATE
    ZORVEX_FFS_TEST_DIR="${PROJECT_SOURCE_DIR}/tests/ufs/ffs" ZORVEX_FFS_IMAGE_DIR="${FFS_GEN}")
  add_dependencies(ufs_quota_ffs_test ffs_test_images)
endif()
