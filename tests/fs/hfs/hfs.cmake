# HFS+: the volume library on the host against writer images, and the
# volume on the booted board's second disk, read by an ARM program.
set(d ${CMAKE_CURRENT_LIST_DIR})
zorvex_host_test(libhfs_test SOURCES ${d}/host/libhfs_test.cc LIBS libhfs_host)
target_compile_definitions(libhfs_test PRIVATE HFS_HOST_DIR="${d}/host")
if(ZORVEX_ARM_CC)
  include(${CMAKE_SOURCE_DIR}/tests/userprog/userprog.cmake)
  zorvex_userprog(hfs ARM ${CMAKE_SOURCE_DIR}/tests/userprog/hfs_prog.c)
  add_test(NAME hfs.writer_images_on_wd1_read_as_written_on_the_booted_board
    COMMAND python3 ${d}/host/hfs_board_test.py ${CMAKE_BINARY_DIR}
      ${ZORVEX_USERPROG_DIR}/hfs.zorvex.elf ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh
      ${CMAKE_BINARY_DIR}/hfs_images)
  set_tests_properties(hfs.writer_images_on_wd1_read_as_written_on_the_booted_board
    PROPERTIES TIMEOUT 600)
endif()
# The kernel side of the fuzz: damaged writer images mounted on the board.
if(ZORVEX_ARM_CC)
  add_test(NAME hfs.damaged_volumes_on_wd1_never_crash_the_booted_board
    COMMAND python3 ${d}/host/hfs_board_fuzz.py ${CMAKE_BINARY_DIR}
      ${ZORVEX_USERPROG_DIR}/hfs.zorvex.elf ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh
      ${CMAKE_BINARY_DIR}/hfs_fuzz_images)
  set_tests_properties(hfs.damaged_volumes_on_wd1_never_crash_the_booted_board
    PROPERTIES TIMEOUT 600)
endif()
# The kernel side over a memory disk behind a block-device node, through
# the file calls; the host runs the writer (the NTFS tests' script hook).
if(EXISTS ${PROJECT_SOURCE_DIR}/kern/vfs.cmake)
  zorvex_ktest(hfs_test SOURCES ${d}/hfs_test.cc
    LIBS tsup_fs hfs kern_disk_vnode tmpfs_env vfs_syscalls tmpfs kern_syscall kern_vfs devsw_none
      kern_autoconf kern_proc secmodel uvm_env pmap_fixture uvm libprop arch_arm_pmap kern_thread
      kern_mem sync_env kern_lockobj kern_sync arch_arm kern_prf
    HOST ${PROJECT_SOURCE_DIR}/tests/arch/arm/host/tpic_model.cc
      ${PROJECT_SOURCE_DIR}/tests/fs/ntfs/host/ntfs_img.cc)
  target_compile_definitions(hfs_test PRIVATE HFS_HOST_DIR="${d}/host")
endif()
