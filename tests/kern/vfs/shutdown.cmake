# The halt from an ARM program on the booted wd0e image: what the program
# wrote on read-write ext2 mounts is on the disk afterwards, as e2fsck and
# debugfs read it, and every volume is left clean.
if(ZORVEX_ROOT_IMAGE)
  zorvex_userprog(shutdowninit ARM ${CMAKE_CURRENT_LIST_DIR}/shutdown_prog.c
    ${CMAKE_CURRENT_LIST_DIR}/shutdown_sys.S)
  add_test(NAME vfs_shutdown.halt_leaves_written_volumes_clean
    COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/host/shutdown_boot_test.py
      $<TARGET_FILE:zorvex-DE2120-wd0e> ${ZORVEX_USERPROG_DIR}/shutdowninit.zorvex.elf)
  set_tests_properties(vfs_shutdown.halt_leaves_written_volumes_clean PROPERTIES TIMEOUT 120)
endif()
