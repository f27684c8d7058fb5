# Wedges of a GPT disk on the booted board, written through while another
# opener of the parent comes and goes; the image is compared afterwards.
if(ZORVEX_ARM_CC)
  include(${CMAKE_SOURCE_DIR}/tests/userprog/userprog.cmake)
  zorvex_userprog(dkwedge ARM ${CMAKE_SOURCE_DIR}/tests/userprog/dkwedge_prog.c)
  add_test(NAME dkwedge.parent_opened_and_closed_beside_an_open_wedge_on_the_booted_board
    COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/host/dkwedge_board_test.py ${CMAKE_BINARY_DIR}
      ${ZORVEX_USERPROG_DIR}/dkwedge.zorvex.elf ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh
      ${CMAKE_BINARY_DIR}/dkwedge_board_images)
  set_tests_properties(dkwedge.parent_opened_and_closed_beside_an_open_wedge_on_the_booted_board
    PROPERTIES TIMEOUT 300)
endif()
