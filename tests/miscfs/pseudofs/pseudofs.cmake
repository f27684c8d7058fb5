# The pseudo file systems (kernfs, fdesc, ptyfs, procfs) from the first
# program of an ext2 root image on the booted board, against the kernel's
# own answers in the same program.
if(ZORVEX_ROOT_IMAGE AND ZORVEX_ARM_CC)
  include(${CMAKE_SOURCE_DIR}/tests/userprog/userprog.cmake)
  zorvex_userprog(pseudofs ARM ${CMAKE_SOURCE_DIR}/tests/userprog/pseudofs_prog.c)
  add_test(NAME pseudofs.kernfs_fdesc_ptyfs_procfs_on_the_booted_board
    COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/host/pseudofs_board_test.py ${CMAKE_BINARY_DIR}
      ${ZORVEX_USERPROG_DIR}/pseudofs.zorvex.elf ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh)
  set_tests_properties(pseudofs.kernfs_fdesc_ptyfs_procfs_on_the_booted_board PROPERTIES TIMEOUT 300)
endif()
