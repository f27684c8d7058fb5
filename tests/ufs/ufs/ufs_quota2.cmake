# The second quota format on a mounted FFS: files written by an
# independent writer, read back by it and by The Sleuth Kit.
set(d ${CMAKE_CURRENT_LIST_DIR})
if(TARGET ffs_env)
  zorvex_ktest(ufs_quota2_test SOURCES ${d}/ufs_quota2_test.cc ${d}/ufs_quota2_fuzz_test.cc
    LIBS ufs_quotactl ffs_quota2 ufs_quota2 ${FFS_TEST_LIBS}
    HOST ${FFS_TEST_HOST} ${PROJECT_SOURCE_DIR}/tests/ufs/ffs/host/ffs_check_host.cc
    ${d}/host/quota2_host.cc)
  target_compile_definitions(ufs_quota2_test PRIVATE
    ZORVEX_FFS_TEST_DIR="${PROJECT_SOURCE_DIR}/tests/ufs/ffs" ZORVEX_FFS_IMAGE_DIR="${FFS_GEN}"
    ZORVEX_QUOTA2_TEST_DIR="${d}")
  add_dependencies(ufs_quota2_test ffs_test_images)
endif()
