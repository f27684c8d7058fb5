# The log-structured file system: writer volumes on the booted board's
# second disk, read by an ARM program and checked again by the reader.
set(d ${CMAKE_CURRENT_LIST_DIR})
zorvex_ktest(lfs_format_tests SOURCES ${d}/lfs_format_test.cc LIBS lfs_format kern_prf tsup_levels_stubs)
if(EXISTS ${PROJECT_SOURCE_DIR}/kern/vfs.cmake)
  zorvex_ktest(lfs_seglock_tests SOURCES ${d}/lfs_seglock_test.cc LIBS lfs bio_env vfs_env kern_vfs
    devsw_none kern_autoconf libprop proc_env kern_proc secmodel thread_env kern_thread
    kern_mem mem_km_fixture sync_env kern_sync arch_arm kern_prf
    HOST ${PROJECT_SOURCE_DIR}/tests/arch/arm/host/tpic_model.cc)
  zorvex_ktest(lfs_bio_tests SOURCES ${d}/lfs_bio_test.cc LIBS lfs bio_env vfs_env kern_vfs
    devsw_none kern_autoconf libprop proc_env kern_proc secmodel thread_env kern_thread
    kern_mem mem_km_fixture sync_env kern_sync arch_arm kern_prf
    HOST ${PROJECT_SOURCE_DIR}/tests/arch/arm/host/tpic_model.cc)
  zorvex_ktest(lfs_debug_tests SOURCES ${d}/lfs_debug_test.cc LIBS lfs_debug lfs bio_env vfs_env
    kern_vfs devsw_none kern_autoconf libprop proc_env kern_proc secmodel thread_env kern_thread
    kern_mem mem_km_fixture sync_env kern_sync arch_arm kern_prf
    HOST ${PROJECT_SOURCE_DIR}/tests/arch/arm/host/tpic_model.cc)
  zorvex_ktest(lfs_dirop_tests SOURCES ${d}/lfs_dirop_test.cc LIBS lfs bio_env vfs_env kern_vfs
    devsw_none kern_autoconf libprop proc_env kern_proc secmodel thread_env kern_thread
    kern_mem mem_km_fixture sync_env kern_sync arch_arm kern_prf
    HOST ${PROJECT_SOURCE_DIR}/tests/arch/arm/host/tpic_model.cc)
endif()
# Pages of mapped files over the real VM system, volumes by the python
# writer on the genfs tests' memory disk, checked by the python checker.
if(TARGET tmpfs_env)
  zorvex_ktest(lfs_pages_tests SOURCES ${d}/lfs_pages_test.cc
    ${PROJECT_SOURCE_DIR}/tests/miscfs/genfs/genfs_env.cc
    LIBS tsup_fs lfs_pages lfs_mod kern_module kern_kobj lfs lfs_format tsup_bio ufs_balloc genfs_io uvm_ubc uvm_mmap ext2fs ufs
      ${TMPFS_CALL_LIBS}
    HOST ${PROJECT_SOURCE_DIR}/tests/ufs/ext2fs/host/ext2_img.cc ${d}/host/lfs_img_hook.cc)
  target_compile_definitions(lfs_pages_tests PRIVATE ZORVEX_LFS_TEST_DIR="${d}")
endif()
add_test(NAME lfs.writer_image_checker COMMAND python3 ${d}/host/lfs_img_test.py)
if(ZORVEX_ARM_CC)
  include(${CMAKE_SOURCE_DIR}/tests/userprog/userprog.cmake)
  zorvex_userprog(lfs ARM ${CMAKE_SOURCE_DIR}/tests/userprog/lfs_prog.c)
  add_test(NAME lfs.writer_volumes_on_wd1_read_as_written_on_the_booted_board
    COMMAND python3 ${d}/host/lfs_board_test.py ${CMAKE_BINARY_DIR}
      ${ZORVEX_USERPROG_DIR}/lfs.zorvex.elf ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh
      ${CMAKE_BINARY_DIR}/lfs_images)
  set_tests_properties(lfs.writer_volumes_on_wd1_read_as_written_on_the_booted_board
    PROPERTIES TIMEOUT 600)
endif()
if(ZORVEX_ARM_CC)
  zorvex_userprog(lfs_write ARM ${CMAKE_SOURCE_DIR}/tests/userprog/lfs_write_prog.c)
  add_test(NAME lfs.files_written_on_the_booted_board_pass_the_checker_and_read_back
    COMMAND python3 ${d}/host/lfs_write_test.py ${CMAKE_BINARY_DIR}
      ${ZORVEX_USERPROG_DIR}/lfs_write.zorvex.elf ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh
      ${CMAKE_BINARY_DIR}/lfs_write_images)
  set_tests_properties(lfs.files_written_on_the_booted_board_pass_the_checker_and_read_back
    PROPERTIES TIMEOUT 600)
  zorvex_userprog(lfs_clean ARM ${CMAKE_SOURCE_DIR}/tests/userprog/lfs_clean_prog.c)
  add_test(NAME lfs.a_cleaner_of_our_own_wins_space_back_and_resize_keeps_the_files
    COMMAND python3 ${d}/host/lfs_clean_test.py ${CMAKE_BINARY_DIR}
      ${ZORVEX_USERPROG_DIR}/lfs_clean.zorvex.elf ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh
      ${CMAKE_BINARY_DIR}/lfs_clean_images)
  set_tests_properties(lfs.a_cleaner_of_our_own_wins_space_back_and_resize_keeps_the_files
    PROPERTIES TIMEOUT 600)
endif()
if(ZORVEX_ARM_CC)
  zorvex_userprog(lfs_crash ARM ${CMAKE_SOURCE_DIR}/tests/userprog/lfs_crash_prog.c)
  add_test(NAME lfs.a_cut_during_writes_keeps_every_synced_file
    COMMAND python3 ${d}/host/lfs_crash_test.py ${CMAKE_BINARY_DIR}
      ${ZORVEX_USERPROG_DIR}/lfs_crash.zorvex.elf ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh
      ${CMAKE_BINARY_DIR}/lfs_crash_images)
  set_tests_properties(lfs.a_cut_during_writes_keeps_every_synced_file PROPERTIES TIMEOUT 600)
endif()
# The kernel side of the fuzz: damaged writer volumes mounted on the board.
if(ZORVEX_ARM_CC)
  add_test(NAME lfs.damaged_volumes_on_wd1_never_crash_the_booted_board
    COMMAND python3 ${d}/host/lfs_board_fuzz.py ${CMAKE_BINARY_DIR}
      ${ZORVEX_USERPROG_DIR}/lfs.zorvex.elf ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh
      ${CMAKE_BINARY_DIR}/lfs_fuzz_images)
  set_tests_properties(lfs.damaged_volumes_on_wd1_never_crash_the_booted_board
    PROPERTIES TIMEOUT 600)
endif()
# Two volumes at once: one writer thread, ended after the last unmount.
if(ZORVEX_ARM_CC)
  zorvex_userprog(lfs_two ARM ${CMAKE_SOURCE_DIR}/tests/userprog/lfs_two_prog.c)
  add_test(NAME lfs.two_volumes_at_once_share_one_writer_thread_that_ends_with_them
    COMMAND python3 ${d}/host/lfs_two_test.py ${CMAKE_BINARY_DIR}
      ${ZORVEX_USERPROG_DIR}/lfs_two.zorvex.elf ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh
      ${CMAKE_BINARY_DIR}/lfs_two_images)
  set_tests_properties(lfs.two_volumes_at_once_share_one_writer_thread_that_ends_with_them
    PROPERTIES TIMEOUT 600)
endif()
