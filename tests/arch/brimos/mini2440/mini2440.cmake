# The MINI2440 image on its simulated board: its boot in order with the
# boot loader's block, the start-up's stage marks, the block's variants
# and the boot device they name, the halt and the reset through the
# watchdog; with a root image, the first program from the SD card.
set(args ${PROJECT_SOURCE_DIR} $<TARGET_FILE:zorvex-MINI2440>)
if(ZORVEX_ROOT_IMAGE)
  list(APPEND args ${ZORVEX_ROOT_IMAGE})
endif()
add_test(NAME mini2440_image.boots_to_the_first_program
  COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/host/mini2440_boot_test.py ${args})
set_tests_properties(mini2440_image.boots_to_the_first_program PROPERTIES TIMEOUT 300)
