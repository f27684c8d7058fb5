# USB behind the Raspberry Pi's OTG core, from a program on the booted
# board.
function(zorvex_dotg_board_tests)
  set(d ${CMAKE_SOURCE_DIR}/tests/dev/usb)
  if(NOT (ZORVEX_ARM_CC AND TARGET zorvex-RPI))
    return()
  endif()
  add_test(NAME dotg_board.ugen_and_the_root_port_of_the_otg_core
    COMMAND python3 ${d}/host/dotg_board_test.py $<TARGET_FILE:zorvex-RPI>
      ${ZORVEX_USERPROG_DIR}/ugenprog.zorvex.elf ${ZORVEX_USERPROG_DIR}/umassprog.zorvex.elf
      ${CMAKE_SOURCE_DIR}/tools/mkrootimg.sh)
  set_tests_properties(dotg_board.ugen_and_the_root_port_of_the_otg_core PROPERTIES TIMEOUT 600)
  # A low-speed keyboard behind a hub: splits, and its keys in wskbd.
  add_test(NAME dotg_board.a_low_speed_keyboards_keys_reach_the_keyboard_class
    COMMAND python3 ${d}/host/dotg_kbd_board_test.py $<TARGET_FILE:zorvex-RPI>
      ${ZORVEX_USERPROG_DIR}/hidkidsprog.zorvex.elf ${CMAKE_SOURCE_DIR}/tools/mkrootimg.sh)
  set_tests_properties(dotg_board.a_low_speed_keyboards_keys_reach_the_keyboard_class
    PROPERTIES TIMEOUT 300)
endfunction()
cmake_language(DEFER CALL zorvex_dotg_board_tests)
# The root hub's answers and the driver's rules, without a core (after
# usb.cmake, which names the USB tests' libraries).
function(zorvex_dotg_tests)
  zorvex_ktest(dwc_otg_test SOURCES ${CMAKE_SOURCE_DIR}/tests/dev/usb/dwc_otg_test.cc
    LIBS dev_dwc_otg ${USB_TEST_LIBS})
endfunction()
cmake_language(DEFER CALL zorvex_dotg_tests)
