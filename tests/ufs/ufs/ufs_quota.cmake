# Disk quotas on the inodes of an ext2 mount, quota files on the root test
# file system.
set(d ${CMAKE_CURRENT_LIST_DIR})
if(EXISTS ${PROJECT_SOURCE_DIR}/kern/vfs.cmake)
  zorvex_ktest(ufs_quota_test SOURCES ${d}/ufs_quota_test.cc LIBS ufs_quotactl vfs_syscalls ${EXT2_TEST_LIBS}
    HOST ${EXT2_TEST_HOST})
endif()
