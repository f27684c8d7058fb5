# The ESP406 SCSI card on the booted TWINTAIL: its disk written and read
# whole through sd0, with the target disconnecting, and pulled under I/O.
if(ZORVEX_ARM_CC AND TARGET zorvex-TWINTAIL)
  include(${CMAKE_SOURCE_DIR}/tests/userprog/userprog.cmake)
  zorvex_userprog(espprog ARM ${CMAKE_SOURCE_DIR}/tests/userprog/esp_prog.c)
  add_test(NAME esp_board.sd0_written_and_read_through_the_card_on_the_twintail
    COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/host/esp_board_test.py
      $<TARGET_FILE:zorvex-TWINTAIL> ${ZORVEX_USERPROG_DIR}/espprog.zorvex.elf
      ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh ${CMAKE_BINARY_DIR}/esp_board_images)
  set_tests_properties(esp_board.sd0_written_and_read_through_the_card_on_the_twintail
    PROPERTIES TIMEOUT 1800)
endif()
