# The refusing quota-control entry in the three families' operation tables.
set(d ${CMAKE_CURRENT_LIST_DIR})
if(TARGET ffs_env)
  zorvex_ktest(ufs_noquota_test SOURCES ${d}/ufs_noquota_test.cc
    LIBS ufs_noquota mfs_vfs mfs ext2fs kern_disk ${FFS_TEST_LIBS} HOST ${FFS_TEST_HOST})
  target_compile_definitions(ufs_noquota_test PRIVATE ZORVEX_FFS_IMAGE_DIR="${FFS_GEN}")
endif()
