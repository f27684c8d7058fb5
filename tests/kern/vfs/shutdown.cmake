# The halt from an ARM program on the booted wd0e image: what the program
# wrote on read-write ext2 mounts is on the disk afterwards, as e2fsck and
# debugfs read it, and every volume is left clean.
if(ZORVEX_ROOT_IMAGE)
  zorvex_userprog(shutdowninit ARM ${CMAKE_CURRENT_LIST_DIR}/shutdown_prog.c
    ${CMAKE_CURRENT_LIST_DIR}/shutdown_sys.S)
  set(script ${CMAKE_CURRENT_LIST_DIR}/host/shutdown_boot_test.py)
  set(args $<TARGET_FILE:zorvex-DE2120-wd0e> ${ZORVEX_USERPROG_DIR}/shutdowninit.zorvex.elf
    ${CMAKE_BINARY_DIR}/vfs_shutdown_disks)
  add_test(NAME vfs_shutdown.disks COMMAND python3 ${script} ${args})
  set_tests_properties(vfs_shutdown.disks PROPERTIES FIXTURES_SETUP vfs_shutdown_disks)
  # One entry per scenario: test name, then the script's name for it.
  foreach(pair halt_leaves_written_volumes_clean:halt
      failed_writes_leave_the_size_and_give_back_their_blocks:efbig
      an_unclean_volume_mounts_with_one_warning_and_stays_marked:unclean)
    string(REPLACE ":" ";" pair ${pair})
    list(GET pair 0 name)
    list(GET pair 1 scenario)
    add_test(NAME vfs_shutdown.${name} COMMAND python3 ${script} ${args} ${scenario})
    set_tests_properties(vfs_shutdown.${name} PROPERTIES FIXTURES_REQUIRED vfs_shutdown_disks
      TIMEOUT 120)
  endforeach()
endif()
