# The memory devices from the first program of a root image.
if(ZORVEX_ROOT_IMAGE)
  zorvex_userprog(memprog ARM ${CMAKE_SOURCE_DIR}/tests/userprog/mem_prog.c)
  add_test(NAME mem_board.null_zero_physical_page_and_refusals_on_the_booted_board
    COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/host/mem_board_test.py ${CMAKE_BINARY_DIR}
      ${ZORVEX_USERPROG_DIR}/memprog.zorvex.elf ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh)
  set_tests_properties(mem_board.null_zero_physical_page_and_refusals_on_the_booted_board
    PROPERTIES TIMEOUT 300)
endif()
