# /dev/gpio from an ARM program on the booted board, and the SoC's GPIO
# controller and its interrupts on the SoC model.
include(${CMAKE_SOURCE_DIR}/tests/userprog/userprog.cmake)
function(zorvex_gpio_tests)
  set(d ${CMAKE_SOURCE_DIR}/tests/dev/gpio)
  zorvex_ktest(gpio_test SOURCES ${d}/gpio_test.cc
    LIBS arch_marvell_gpp dev_gpio arch_marvell kern_autoconf devsw_none libprop proc_env kern_proc secmodel
      thread_env kern_thread kern_mem mem_km_fixture sync_env kern_sync arch_arm kern_prf)
  # The bus as the board's tree attaches it.
  zorvex_ktest(gpio_bus_test SOURCES ${d}/gpio_bus_test.cc LIBS ${AUTOCONF_TEST_LIBS})
  if(NOT (ZORVEX_ARM_CC AND TARGET zorvex-DE2120-wd0e))
    return()
  endif()
  zorvex_userprog(gpioprog ARM ${d}/gpio_prog.c ${d}/gpio_sys.S)
  add_test(NAME gpio_board.dev_gpio_from_a_program_on_the_booted_board
    COMMAND python3 ${d}/host/gpio_board_test.py ${CMAKE_BINARY_DIR}
      ${ZORVEX_USERPROG_DIR}/gpioprog.zorvex.elf ${CMAKE_SOURCE_DIR}/tests/ufs/ffs/mkffs.py)
endfunction()
cmake_language(DEFER CALL zorvex_gpio_tests)
