# The transport device from an ARM program on the booted board.
include(${CMAKE_SOURCE_DIR}/tests/userprog/userprog.cmake)
if(ZORVEX_ROOT_IMAGE)
  zorvex_userprog(putterprog ARM ${PROJECT_SOURCE_DIR}/tests/userprog/putter_prog.c)
  add_test(NAME putter_board.transport_device_on_the_booted_board
    COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/host/putter_board_test.py ${CMAKE_BINARY_DIR}
      ${ZORVEX_USERPROG_DIR}/putterprog.zorvex.elf ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh)
  set_tests_properties(putter_board.transport_device_on_the_booted_board PROPERTIES TIMEOUT 300)
endif()
