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
# The FAT through the buffer cache on a memory disk, checked by fsck.fat.
if(EXISTS ${PROJECT_SOURCE_DIR}/kern/vfs.cmake)
  get_filename_component(ARM_TEST_DIR ${d}/../../arch/arm ABSOLUTE)
  zorvex_ktest(msdosfs_fatio_tests SOURCES ${d}/msdosfs_fatio_test.cc ${d}/msdosfs_fh_test.cc
    LIBS msdosfs msdosfs_base bio_env vfs_env kern_vfs devsw_none kern_autoconf libprop proc_env
      kern_proc secmodel thread_env kern_thread kern_mem mem_km_fixture sync_env kern_sync arch_arm
      kern_prf
    HOST ${ARM_TEST_DIR}/host/tpic_model.cc ${d}/host/fat_img.cc)
endif()
