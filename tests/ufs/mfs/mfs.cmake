zorvex_ktest(mfs_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/mfs_test.cc LIBS mfs kern_prf)
