# The old-release rows from the first program of a root image.
set(d ${CMAKE_CURRENT_LIST_DIR})
if(ZORVEX_ROOT_IMAGE)
  zorvex_userprog(compatinit ARM ${PROJECT_SOURCE_DIR}/tests/userprog/compat_prog.c
    ${PROJECT_SOURCE_DIR}/tests/userprog/compat_asm.S ${PROJECT_SOURCE_DIR}/tests/userprog/ev_asm.S)
  add_test(NAME compat_board.old_rows_beside_current_calls
    COMMAND python3 ${d}/host/compat_boot_test.py ${CMAKE_BINARY_DIR}
      ${ZORVEX_USERPROG_DIR}/compatinit.zorvex.elf ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh
      ${CMAKE_BINARY_DIR}/compat_board_images)
endif()
