# USB behind the Raspberry Pi's OTG core, from a program on the booted
# board.
function(zorvex_dotg_board_tests)
  set(d ${CMAKE_SOURCE_DIR}/tests/dev/usb)
  if(NOT (ZORVEX_ARM_CC AND TARGET zorvex-RPI AND TARGET userprog_ugenprog))
    return()
  endif()
  add_test(NAME dotg_board.ugen_and_the_root_port_of_the_otg_core
    COMMAND python3 ${d}/host/dotg_board_test.py $<TARGET_FILE:zorvex-RPI>
      ${ZORVEX_USERPROG_DIR}/ugenprog.zorvex.elf)
  set_tests_properties(dotg_board.ugen_and_the_root_port_of_the_otg_core PROPERTIES TIMEOUT 600)
endfunction()
cmake_language(DEFER CALL zorvex_dotg_board_tests)
