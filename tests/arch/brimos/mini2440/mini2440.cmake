# The MINI2440 image on its simulated board: its boot in order with the
# boot loader's block, the start-up's stage marks, the block's variants
# and the boot device they name, the halt and the reset through the
# watchdog; with a root image, the first program from the SD card (by DMA,
# and by programmed I/O on the MINI2440_SDPIO image), and a
# program's trace calls refused and its file on the card checked by e2fsprogs,
# and the clock a program reads and sets; the installer image's first
# program from its memory disk.
set(args ${PROJECT_SOURCE_DIR} $<TARGET_FILE:zorvex-MINI2440>)
if(ZORVEX_ROOT_IMAGE)
  zorvex_userprog(notrace ARM ${PROJECT_SOURCE_DIR}/tests/userprog/notrace_prog.c)
  # The ARM920T has no doubleword loads and stores.
  zorvex_userprog(clockprog_v4t ARM ${PROJECT_SOURCE_DIR}/tests/userprog/clock_prog.c LEVEL v4t)
  list(APPEND args ${ZORVEX_ROOT_IMAGE} ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh
    ${ZORVEX_USERPROG_DIR}/notrace.zorvex.elf ${ZORVEX_USERPROG_DIR}/clockprog_v4t.zorvex.elf
    $<TARGET_FILE:zorvex-MINI2440_INSTALL> $<TARGET_FILE:zorvex-MINI2440_SDPIO>)
endif()
add_test(NAME mini2440_image.boots_to_the_first_program
  COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/host/mini2440_boot_test.py ${args})
set_tests_properties(mini2440_image.boots_to_the_first_program PROPERTIES TIMEOUT 300)

# A program's tone through /dev/audio, read back from the I2S model's WAV
# file with python's wave module.
if(ZORVEX_ROOT_IMAGE)
  zorvex_userprog(mini2440audio ARM ${PROJECT_SOURCE_DIR}/tests/userprog/mini2440_audio_prog.c
    LEVEL v4t)
  add_test(NAME mini2440_image.a_programs_tone_reaches_the_codec
    COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/host/mini2440_audio_test.py
      $<TARGET_FILE:zorvex-MINI2440-ld0e> ${ZORVEX_USERPROG_DIR}/mini2440audio.zorvex.elf
      ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh)
  set_tests_properties(mini2440_image.a_programs_tone_reaches_the_codec PROPERTIES TIMEOUT 300)
endif()
# A program's text on the LCD, read from the board model's picture: the
# SMDK2410's program and check, the panel being of the same size.
if(ZORVEX_ROOT_IMAGE)
  zorvex_userprog(mini2440lcd ARM ${PROJECT_SOURCE_DIR}/tests/userprog/smdk2410_lcd_prog.c
    LEVEL v4t)
  add_test(NAME mini2440_image.a_programs_text_on_the_lcd
    COMMAND python3 ${PROJECT_SOURCE_DIR}/tests/arch/brimos/smdk2410/host/smdk2410_lcd_test.py
      ${PROJECT_SOURCE_DIR} $<TARGET_FILE:zorvex-MINI2440-ld0e>
      ${ZORVEX_USERPROG_DIR}/mini2440lcd.zorvex.elf ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh
      MINI2440)
  set_tests_properties(mini2440_image.a_programs_text_on_the_lcd PROPERTIES TIMEOUT 300)
endif()
# A tap and a moving stroke the board model plays on the touch screen,
# read by a program through /dev/wsmouse0.
if(ZORVEX_ROOT_IMAGE)
  zorvex_userprog(mini2440touch ARM ${PROJECT_SOURCE_DIR}/tests/userprog/mini2440_touch_prog.c
    LEVEL v4t)
  add_test(NAME mini2440_image.a_programs_pointer_follows_the_pen
    COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/host/mini2440_touch_test.py
      $<TARGET_FILE:zorvex-MINI2440-ld0e> ${ZORVEX_USERPROG_DIR}/mini2440touch.zorvex.elf
      ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh)
  set_tests_properties(mini2440_image.a_programs_pointer_follows_the_pen PROPERTIES TIMEOUT 300)
endif()

# The loader's boot-information block and the board's device hook, on
# device records of the test's own with the real property dictionary.
zorvex_ktest(mini2440_machdep_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/machdep_test.cc
    ${PROJECT_SOURCE_DIR}/arch/brimos/mini2440/mini2440_machdep.cc
    ${PROJECT_SOURCE_DIR}/tests/arch/brimos/boot_standins.cc
  LIBS libprop prop_fixture mem_km_fixture sync_env kern_mem kern_sync arch_arm kern_prf)
