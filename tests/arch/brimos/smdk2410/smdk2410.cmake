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

# A program's text on the LCD, read from the board model's picture.
if(ZORVEX_ROOT_IMAGE)
  zorvex_userprog(smdk2410lcd ARM ${PROJECT_SOURCE_DIR}/tests/userprog/smdk2410_lcd_prog.c
    LEVEL v4t)
  add_test(NAME smdk2410_image.a_programs_text_on_the_lcd
    COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/host/smdk2410_lcd_test.py ${PROJECT_SOURCE_DIR}
      $<TARGET_FILE:zorvex-SMDK2410-wd0e> ${ZORVEX_USERPROG_DIR}/smdk2410lcd.zorvex.elf
      ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh)
  set_tests_properties(smdk2410_image.a_programs_text_on_the_lcd PROPERTIES TIMEOUT 300)
endif()
# Key codes from the board model's keyboard through wskbd to a program.
if(ZORVEX_ROOT_IMAGE)
  zorvex_userprog(smdk2410kbd ARM ${PROJECT_SOURCE_DIR}/tests/userprog/smdk2410_kbd_prog.c
    LEVEL v4t)
  add_test(NAME smdk2410_image.key_codes_reach_a_program_through_wskbd
    COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/host/smdk2410_kbd_test.py
      $<TARGET_FILE:zorvex-SMDK2410-wd0e> ${ZORVEX_USERPROG_DIR}/smdk2410kbd.zorvex.elf
      ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh)
  set_tests_properties(smdk2410_image.key_codes_reach_a_program_through_wskbd
    PROPERTIES TIMEOUT 300)
endif()
# The keyboard joined to the display through the multiplexer: translated
# keys on a screen's terminal; the ring, the bytes dropped while disabled
# and the prescaler, from the board model's trace.
if(ZORVEX_ROOT_IMAGE)
  zorvex_userprog(smdk2410keys ARM ${PROJECT_SOURCE_DIR}/tests/userprog/smdk2410_keys_prog.c
    LEVEL v4t)
  foreach(t IN ITEMS
      "terminal;translated_keys_reach_a_screens_terminal_through_the_multiplexer"
      "ring;the_ring_holds_15_bytes_drops_while_disabled_and_runs_spi_at_100khz")
    list(GET t 0 what)
    list(GET t 1 name)
    add_test(NAME smdk2410_image.${name}
      COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/host/smdk2410_keys_test.py
        $<TARGET_FILE:zorvex-SMDK2410-wd0e> ${ZORVEX_USERPROG_DIR}/smdk2410keys.zorvex.elf
        ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh ${what})
    set_tests_properties(smdk2410_image.${name} PROPERTIES TIMEOUT 300)
  endforeach()
endif()

# The LEDs' steps before the device map, on a port F register of the
# test's own.
zorvex_ktest(smdk2410_led_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/led_test.cc
    ${PROJECT_SOURCE_DIR}/arch/brimos/smdk2410/smdk2410_machdep.cc
    ${PROJECT_SOURCE_DIR}/tests/arch/brimos/boot_standins.cc
    ${PROJECT_SOURCE_DIR}/tests/arch/arm/evcnt_stub.cc
  LIBS kern_prf
  HOST ${CMAKE_CURRENT_LIST_DIR}/host/pfdat.cc)
