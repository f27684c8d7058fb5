# The TWINTAIL image on its simulated board: the attachment lines in order,
# the start-up's progress steps, the copy from flash, the DIP switches and
# the cold reboot.
add_test(NAME g42xxeb_image.boots_in_order_with_its_progress_steps
  COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/host/g42xxeb_boot_test.py
    $<TARGET_FILE:zorvex-TWINTAIL>)
set_tests_properties(g42xxeb_image.boots_in_order_with_its_progress_steps
  PROPERTIES TIMEOUT 300)

# The board bus over the board's FPGA model runs in the PXA2x0 tests'
# binary (tests/arch/arm/xscale/xscale_tests.cmake), on their stand-ins.

# The LCD and the key matrix from the first program of an SD card's root:
# the frame the controller scans against the font's table, a key held in
# the model read from /dev/wskbd0.
include(${PROJECT_SOURCE_DIR}/tests/userprog/userprog.cmake)
if(ZORVEX_ARM_CC AND TARGET zorvex-TWINTAIL)
  zorvex_userprog(lcdprog ARM ${PROJECT_SOURCE_DIR}/tests/userprog/lcd_prog.c)
  add_test(NAME g42xxeb_board.lcd_shows_the_programs_text_and_a_key_reaches_it
    COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/host/lcd_board_test.py
      $<TARGET_FILE:zorvex-TWINTAIL> ${ZORVEX_USERPROG_DIR}/lcdprog.zorvex.elf
      ${PROJECT_SOURCE_DIR}/dev/wsfont/bold8x16.h)
  set_tests_properties(g42xxeb_board.lcd_shows_the_programs_text_and_a_key_reaches_it
    PROPERTIES TIMEOUT 300)
endif()

# The console's choice of UART, in the image's own kernel as it is linked,
# on the TWINTAIL machine.
set(ZORVEX_G42XXEB_TEST_DIR ${CMAKE_CURRENT_LIST_DIR})
function(zorvex_g42xxeb_tests)
  set(d ${ZORVEX_G42XXEB_TEST_DIR})
  zorvex_image_twins(libs zorvex-TWINTAIL)
  add_executable(g42xxeb_tests ${d}/consinit_test.cc ${d}/host/g42xxeb_host.cc)
  set_source_files_properties(${d}/consinit_test.cc TARGET_DIRECTORY g42xxeb_tests
    PROPERTIES COMPILE_OPTIONS "${ZORVEX_IMAGE_CXX_FLAGS};${ZORVEX_WARNINGS};-DZORVEX_INTR_MASK")
  set_source_files_properties(${d}/host/g42xxeb_host.cc TARGET_DIRECTORY g42xxeb_tests
    PROPERTIES COMPILE_OPTIONS "${ZORVEX_HOST_CXX_FLAGS};${ZORVEX_WARNINGS}")
  zorvex_link_whole(g42xxeb_tests ${libs} sim_board_twintail)
  target_link_libraries(g42xxeb_tests PRIVATE ktest_runner sim_boards)
  zorvex_vnode_if_header(g42xxeb_tests)
  gtest_discover_tests(g42xxeb_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 300)
endfunction()
cmake_language(DEFER CALL zorvex_g42xxeb_tests)

# The option board's PC Card sockets over a stand-in FPGA and memory
# controller.
zorvex_ktest(g42xxeb_opcic_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/opcic_test.cc
    ${PROJECT_SOURCE_DIR}/arch/brimos/g42xxeb/opcic.cc
    ${PROJECT_SOURCE_DIR}/tests/arch/arm/evcnt_stub.cc
  LIBS kern_prf)

# The option board's inputs' debounce.
zorvex_ktest(g42xxeb_opio_debounce_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/opio_debounce_test.cc
    ${PROJECT_SOURCE_DIR}/arch/brimos/g42xxeb/opio.cc
    ${PROJECT_SOURCE_DIR}/tests/arch/arm/evcnt_stub.cc
    ${PROJECT_SOURCE_DIR}/arch/arm/arm32/cpu_info.cc
  LIBS kern_prf tsup_levels_stubs)
