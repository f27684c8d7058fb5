# FAT: names, times, boot sectors and FAT entries as pure routines.
set(d ${CMAKE_CURRENT_LIST_DIR})
set(MSDOSFS_GEN ${CMAKE_CURRENT_BINARY_DIR}/gen/tests/fs/msdosfs)
# Boot sectors of mkfs.fat and the geometry fsck.fat reads from them.
add_custom_command(OUTPUT ${MSDOSFS_GEN}/bpb_vectors.inc
  COMMAND ${CMAKE_COMMAND} -E make_directory ${MSDOSFS_GEN}
  COMMAND python3 ${d}/gen_bpb_vectors.py ${MSDOSFS_GEN}/bpb_vectors.inc
  DEPENDS ${d}/gen_bpb_vectors.py)
zorvex_ktest(msdosfs_conv_tests SOURCES ${d}/msdosfs_conv_test.cc LIBS msdosfs_base kern_prf)
zorvex_ktest(msdosfs_bpb_tests SOURCES ${d}/msdosfs_bpb_test.cc ${MSDOSFS_GEN}/bpb_vectors.inc
  LIBS msdosfs_base kern_prf)
target_include_directories(msdosfs_bpb_tests PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/gen)
zorvex_ktest(msdosfs_fat_tests SOURCES ${d}/msdosfs_fat_test.cc LIBS msdosfs_base kern_prf)
