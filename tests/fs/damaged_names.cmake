# ISO 9660 and HFS+ images with damaged directory names, walked by name by
# an ARM program on the booted board.
if(ZORVEX_ARM_CC)
  include(${CMAKE_SOURCE_DIR}/tests/userprog/userprog.cmake)
  zorvex_userprog(namewalk ARM ${CMAKE_SOURCE_DIR}/tests/userprog/namewalk_prog.c)
  add_test(NAME fs.damaged_names_are_never_handed_out_on_the_booted_board
    COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/host/damaged_names_board_test.py ${CMAKE_BINARY_DIR}
      ${ZORVEX_USERPROG_DIR}/namewalk.zorvex.elf ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh
      ${CMAKE_BINARY_DIR}/damaged_names_images)
  set_tests_properties(fs.damaged_names_are_never_handed_out_on_the_booted_board
    PROPERTIES TIMEOUT 600)
endif()
