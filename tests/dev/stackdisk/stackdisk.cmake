# The disks that stand on other disks (encrypted, concatenated, vnode and
# device-mapper disks) on the booted board, driven by an ARM program.
if(ZORVEX_ARM_CC)
  zorvex_userprog(stackdisk ARM ${CMAKE_SOURCE_DIR}/tests/userprog/stackdisk_prog.c)
  add_test(NAME stackdisk.stacked_disks_on_the_booted_board
    COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/host/stackdisk_test.py ${CMAKE_BINARY_DIR}
      ${ZORVEX_USERPROG_DIR}/stackdisk.zorvex.elf ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh
      ${CMAKE_BINARY_DIR}/stackdisk_images)
  set_tests_properties(stackdisk.stacked_disks_on_the_booted_board PROPERTIES TIMEOUT 300)
endif()
