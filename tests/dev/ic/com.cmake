# The serial console on the 16550 model.
zorvex_ktest(com_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/com_test.cc LIBS dev_com kern_prf)
# The terminal side, on the process test environment and the DE2120 image's
# tables.
zorvex_image_tables(tables zorvex-DE2120)
zorvex_ktest(com_tty_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/com_tty_test.cc
  LIBS tty_env ${tables} kern_time physio_standins
  kern_autoconf libprop kern_tty proc_env kern_proc secmodel thread_env kern_thread kern_mem
  mem_km_fixture sync_env kern_sync arch_arm kern_prf)
# com1 on a host pseudo-terminal (--serial1 pty) from an ARM program.
include(${CMAKE_SOURCE_DIR}/tests/userprog/userprog.cmake)
set(ZORVEX_COM_TEST_DIR ${CMAKE_CURRENT_LIST_DIR})
function(zorvex_com1_pty_test)
  if(NOT (ZORVEX_ARM_CC AND TARGET zorvex-DE2120-wd0e))
    return()
  endif()
  set(c ${ZORVEX_COM_TEST_DIR})
  zorvex_userprog(com1prog ARM ${c}/com1_pty_prog.c)
  add_test(NAME com1_pty.a_line_each_way_over_the_second_serial_line
    COMMAND python3 ${c}/com1_pty_test.py $<TARGET_FILE:zorvex-DE2120-wd0e>
      ${ZORVEX_USERPROG_DIR}/com1prog.zorvex.elf ${CMAKE_SOURCE_DIR}/tests/ufs/ffs/mkffs.py)
  set_tests_properties(com1_pty.a_line_each_way_over_the_second_serial_line PROPERTIES TIMEOUT 300)
endfunction()
cmake_language(DEFER CALL zorvex_com1_pty_test)
