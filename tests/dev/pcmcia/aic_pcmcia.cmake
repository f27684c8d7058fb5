# The AIC-6360 SCSI card on the booted TWINTAIL: its disk written and read
# whole through sd0 by the SCSI card program, with the target
# disconnecting, an absent target, and the card pulled under I/O.
if(ZORVEX_ARM_CC AND TARGET zorvex-TWINTAIL)
  add_test(NAME aic_board.sd0_written_and_read_through_the_card_on_the_twintail
    COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/host/aic_board_test.py
      $<TARGET_FILE:zorvex-TWINTAIL> ${ZORVEX_USERPROG_DIR}/espprog.zorvex.elf
      ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh ${CMAKE_BINARY_DIR}/aic_board_images)
  set_tests_properties(aic_board.sd0_written_and_read_through_the_card_on_the_twintail
    PROPERTIES TIMEOUT 1800)
endif()
