# Directory hashes over the kernel-memory stand-in.
zorvex_ktest(dirhash_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/dirhash_test.cc
  LIBS vfs_dirhash kern_mem mem_km_fixture sync_env kern_sync arch_arm kern_prf)
