# The font registry through its entry points.
zorvex_ktest(wsfont_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/wsfont_test.cc
  LIBS dev_wsfont kern_mem mem_km_fixture sync_env kern_sync arch_arm kern_prf)
# The font device from the first program of a root image.
if(ZORVEX_ROOT_IMAGE)
  zorvex_userprog(wsfontprog ARM ${CMAKE_SOURCE_DIR}/tests/userprog/wsfont_prog.c)
  add_test(NAME wsfont_board.loads_and_refusals_on_the_booted_board
    COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/host/wsfont_board_test.py ${CMAKE_BINARY_DIR}
      ${ZORVEX_USERPROG_DIR}/wsfontprog.zorvex.elf ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh)
  set_tests_properties(wsfont_board.loads_and_refusals_on_the_booted_board PROPERTIES TIMEOUT 300)
endif()
