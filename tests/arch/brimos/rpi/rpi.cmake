# The Raspberry Pi image on its simulated board: its boot, the firmware's
# answers, the command line, the reset.
add_test(NAME rpi_image.boots_from_the_firmwares_hand_off
  COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/host/rpi_boot_test.py ${PROJECT_SOURCE_DIR}
    $<TARGET_FILE:zorvex-RPI>)
set_tests_properties(rpi_image.boots_from_the_firmwares_hand_off PROPERTIES TIMEOUT 300)
