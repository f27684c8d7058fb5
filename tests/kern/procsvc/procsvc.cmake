# The process services (core files, accounting, kernel tracing, process-
# table queries, process tracing) from the first program of an ext2 root
# image on the booted board; the files it leaves are read from the image.
if(ZORVEX_ROOT_IMAGE)
  zorvex_userprog(procsvc ARM ${CMAKE_SOURCE_DIR}/tests/userprog/procsvc_prog.c
    ${CMAKE_SOURCE_DIR}/tests/userprog/sig_asm.S)
  add_test(NAME procsvc.process_services_on_the_booted_board
    COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/host/procsvc_board_test.py ${CMAKE_BINARY_DIR}
      ${ZORVEX_USERPROG_DIR}/procsvc.zorvex.elf ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh)
  set_tests_properties(procsvc.process_services_on_the_booted_board PROPERTIES TIMEOUT 300)
endif()
