# USB serial adapters on the booted board: an ARM program on /dev/ttyU0,
# the model's line at a host pty, one entry per model.
include(${CMAKE_SOURCE_DIR}/tests/userprog/userprog.cmake)
function(zorvex_ucom_board_tests)
  set(d ${CMAKE_SOURCE_DIR}/tests/dev/usb)
  if(NOT (ZORVEX_ARM_CC AND TARGET zorvex-DE2120-wd0e))
    return()
  endif()
  zorvex_userprog(ucomprog ARM ${CMAKE_SOURCE_DIR}/tests/userprog/ucom_prog.c)
  foreach(row ftdi ftdi_sio ftdi_2232c ftdi_quad acm acm_bad_notification acm_nobreak pl2303 pl2303_class2 cp210x ch34x ch34x_ver1f
      belkin belkin_quad moscom uark umct umct_sitecom uvscom kyocera visor palm ipaq gensa
      clie stick uvscom_nocard fuzz_ftdi fuzz_acm fuzz_pl2303 fuzz_ch34x fuzz_belkin fuzz_umct fuzz_uvscom)
    add_test(NAME ucom_board.${row}_settings_data_and_unplug_from_a_program
      COMMAND python3 ${d}/host/ucom_board_test.py ${CMAKE_BINARY_DIR}
        ${ZORVEX_USERPROG_DIR}/ucomprog.zorvex.elf ${CMAKE_SOURCE_DIR}/tools/mkrootimg.sh ${row})
    set_tests_properties(ucom_board.${row}_settings_data_and_unplug_from_a_program
      PROPERTIES TIMEOUT 900)
  endforeach()
endfunction()
cmake_language(DEFER CALL zorvex_ucom_board_tests)
