# The shared UFS layer's own routines.
set(d ${CMAKE_CURRENT_LIST_DIR})
if(EXISTS ${PROJECT_SOURCE_DIR}/kern/vfs.cmake)
  zorvex_ktest(ufs_bmap_test SOURCES ${d}/ufs_bmap_test.cc LIBS ufs ext2fs ${EXT2_TEST_LIBS})
endif()
