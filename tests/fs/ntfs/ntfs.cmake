# NTFS volumes that ntfs-3g made, read and written by an ARM program on the
# booted board.
if(ZORVEX_ARM_CC)
  include(${CMAKE_SOURCE_DIR}/tests/userprog/userprog.cmake)
  zorvex_userprog(ntfs ARM ${CMAKE_SOURCE_DIR}/tests/userprog/ntfs_prog.c)
  add_test(NAME ntfs.volumes_ntfs3g_made_read_and_write_in_place_on_the_booted_board
    COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/host/ntfs_board_test.py ${CMAKE_BINARY_DIR}
      ${ZORVEX_USERPROG_DIR}/ntfs.zorvex.elf ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh
      ${CMAKE_BINARY_DIR}/ntfs_images)
  set_tests_properties(ntfs.volumes_ntfs3g_made_read_and_write_in_place_on_the_booted_board
    PROPERTIES TIMEOUT 300)
endif()
# Kernel entry points over a memory disk, against images mkntfs made.
if(EXISTS ${PROJECT_SOURCE_DIR}/kern/vfs.cmake)
  set(d ${CMAKE_CURRENT_LIST_DIR})
  zorvex_ktest(ntfs_test SOURCES ${d}/ntfs_test.cc LIBS tsup_fs ntfs bio_env vfs_env kern_vfs
    devsw_none kern_autoconf libprop proc_env kern_proc secmodel thread_env kern_thread
    kern_mem mem_km_fixture sync_env kern_sync arch_arm kern_prf
    HOST ${PROJECT_SOURCE_DIR}/tests/arch/arm/host/tpic_model.cc ${d}/host/ntfs_img.cc)
endif()
# The mount call over a block-device node on a tmpfs root.
if(EXISTS ${PROJECT_SOURCE_DIR}/kern/vfs.cmake)
  zorvex_ktest(ntfs_mount_test SOURCES ${d}/ntfs_mount_test.cc
    LIBS tsup_fs ntfs kern_disk_vnode tmpfs_env vfs_syscalls tmpfs kern_syscall kern_vfs
      devsw_none kern_autoconf kern_proc secmodel uvm_env pmap_fixture uvm libprop arch_arm_pmap
      kern_thread kern_mem sync_env kern_lockobj kern_sync arch_arm kern_prf
    HOST ${PROJECT_SOURCE_DIR}/tests/arch/arm/host/tpic_model.cc ${d}/host/ntfs_img.cc)
endif()
