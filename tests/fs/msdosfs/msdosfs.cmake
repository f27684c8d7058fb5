# FAT: names, times, boot sectors and FAT entries as pure routines.
set(d ${CMAKE_CURRENT_LIST_DIR})
set(MSDOSFS_GEN ${CMAKE_CURRENT_BINARY_DIR}/gen/tests/fs/msdosfs)
# Boot sectors of mkfs.fat and the geometry fsck.fat reads from them.
add_custom_command(OUTPUT ${MSDOSFS_GEN}/bpb_vectors.inc
  COMMAND ${CMAKE_COMMAND} -E make_directory ${MSDOSFS_GEN}
  COMMAND python3 ${d}/gen_bpb_vectors.py ${MSDOSFS_GEN}/bpb_vectors.inc
  DEPENDS ${d}/gen_bpb_vectors.py)
zorvex_ktest(msdosfs_conv_tests SOURCES ${d}/msdosfs_conv_test.cc LIBS msdosfs_base kern_prf tsup_levels_stubs)
zorvex_ktest(msdosfs_bpb_tests SOURCES ${d}/msdosfs_bpb_test.cc ${MSDOSFS_GEN}/bpb_vectors.inc
  LIBS msdosfs_base kern_prf tsup_levels_stubs)
target_include_directories(msdosfs_bpb_tests PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/gen)
zorvex_ktest(msdosfs_fat_tests SOURCES ${d}/msdosfs_fat_test.cc LIBS msdosfs_base kern_prf tsup_levels_stubs)
# The FAT through the buffer cache on a memory disk, checked by fsck.fat.
if(EXISTS ${PROJECT_SOURCE_DIR}/kern/vfs.cmake)
  get_filename_component(ARM_TEST_DIR ${d}/../../arch/arm ABSOLUTE)
  zorvex_ktest(msdosfs_fatio_tests SOURCES ${d}/msdosfs_fatio_test.cc ${d}/msdosfs_fh_test.cc
    LIBS msdosfs msdosfs_base bio_env vfs_env kern_vfs devsw_none kern_autoconf libprop proc_env
      kern_proc secmodel thread_env kern_thread kern_mem mem_km_fixture sync_env kern_sync arch_arm
      kern_prf
    HOST ${ARM_TEST_DIR}/host/tpic_model.cc ${d}/host/fat_img.cc)
endif()
# Volumes mkfs.fat made, on the booted board's second disk, read and
# written by an ARM program and checked by fsck.fat and mtools.
if(ZORVEX_ARM_CC)
  include(${CMAKE_SOURCE_DIR}/tests/userprog/userprog.cmake)
  zorvex_userprog(fat ARM ${CMAKE_SOURCE_DIR}/tests/userprog/fat_prog.c)
  add_test(NAME msdosfs.volumes_on_wd1_read_and_write_on_the_booted_board
    COMMAND python3 ${d}/host/fat_board_test.py ${CMAKE_BINARY_DIR}
      ${ZORVEX_USERPROG_DIR}/fat.zorvex.elf ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh
      ${CMAKE_BINARY_DIR}/fat_images)
  set_tests_properties(msdosfs.volumes_on_wd1_read_and_write_on_the_booted_board
    PROPERTIES TIMEOUT 600)
  # fsync with and without the disk cache flush, read from the SATA
  # disk's command log.
  zorvex_userprog(fat_fsync ARM ${CMAKE_SOURCE_DIR}/tests/userprog/fat_fsync_prog.c)
  add_test(NAME msdosfs.fsync_flushes_the_disk_cache_after_its_writes_on_the_booted_board
    COMMAND python3 ${d}/host/fat_fsync_board_test.py ${CMAKE_BINARY_DIR}
      ${ZORVEX_USERPROG_DIR}/fat_fsync.zorvex.elf ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh
      ${CMAKE_BINARY_DIR}/fat_fsync_images)
  set_tests_properties(msdosfs.fsync_flushes_the_disk_cache_after_its_writes_on_the_booted_board
    PROPERTIES TIMEOUT 300)
endif()
