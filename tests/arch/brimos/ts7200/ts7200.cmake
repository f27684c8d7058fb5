# The TS7200 image on its simulated board: the attachment lines in order,
# the first program from the CompactFlash, the PLD's variables and its
# watchdog, the console's divisor and the reboot through the watchdog.
set(args $<TARGET_FILE:zorvex-TS7200-wd0>)
if(ZORVEX_ROOT_IMAGE)
  zorvex_userprog(tspld ARM ${PROJECT_SOURCE_DIR}/tests/userprog/tspld_prog.c)
  # The console program is the Raspberry Pi tests' (tests/arch/brimos/rpi).
  list(APPEND args ${ZORVEX_ROOT_IMAGE} ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh
    ${ZORVEX_USERPROG_DIR}/consolebulk.zorvex.elf ${ZORVEX_USERPROG_DIR}/tspld.zorvex.elf)
endif()
add_test(NAME ts7200_image.boots_in_order_and_runs_init_from_the_compactflash
  COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/host/ts7200_boot_test.py ${args})
set_tests_properties(ts7200_image.boots_in_order_and_runs_init_from_the_compactflash
  PROPERTIES TIMEOUT 300)
