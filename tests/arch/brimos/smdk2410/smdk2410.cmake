# The SMDK2410 image on its simulated board: its boot in order, the LEDs'
# steps, the halt and the reset through the watchdog; with a root image,
# the first program from the stand-in disk, the buttons' boot flags and
# the console's line settings from a program.
set(args ${PROJECT_SOURCE_DIR} $<TARGET_FILE:zorvex-SMDK2410>)
if(ZORVEX_ROOT_IMAGE)
  zorvex_userprog(consolelines ARM ${PROJECT_SOURCE_DIR}/tests/userprog/console_lines_prog.c)
  list(APPEND args ${ZORVEX_ROOT_IMAGE} ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh
    ${ZORVEX_USERPROG_DIR}/consolelines.zorvex.elf)
endif()
add_test(NAME smdk2410_image.boots_to_the_first_program
  COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/host/smdk2410_boot_test.py ${args})
set_tests_properties(smdk2410_image.boots_to_the_first_program PROPERTIES TIMEOUT 300)
