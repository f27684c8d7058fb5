# The image writer's images as The Sleuth Kit reads them.
find_program(ZORVEX_FLS fls)
if(ZORVEX_FLS)
  add_test(NAME ffs_images_sleuthkit
    COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/check_images.py)
endif()

set(FFS_GEN ${CMAKE_CURRENT_BINARY_DIR}/gen/tests/ufs/ffs)
add_custom_command(OUTPUT ${FFS_GEN}/ffs_vectors.inc
  COMMAND ${CMAKE_COMMAND} -E make_directory ${FFS_GEN}
  COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/gen_ffs_vectors.py ${FFS_GEN}/ffs_vectors.inc
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/gen_ffs_vectors.py ${CMAKE_CURRENT_LIST_DIR}/mkffs.py)
zorvex_ktest(ffs_format_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ffs_format_test.cc ${FFS_GEN}/ffs_vectors.inc
  LIBS ffs_format kern_prf)
target_include_directories(ffs_format_tests PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/gen)
# Random damage to superblocks and group headers, a bounded number of rounds.
zorvex_ktest(ffs_fuzz_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ffs_fuzz_test.cc ${FFS_GEN}/ffs_vectors.inc
  LIBS ffs_format kern_prf)
target_include_directories(ffs_fuzz_tests PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/gen)
