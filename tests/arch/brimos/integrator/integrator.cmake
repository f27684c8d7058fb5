# The Integrator image on its simulated board: its boot in order, the
# core checks, the memory sizes, the console's hand-over and the reset;
# with a root image, the first program from the stand-in disk and the
# time-of-day clock from a program.
set(args $<TARGET_FILE:zorvex-INTEGRATOR>)
if(ZORVEX_ROOT_IMAGE)
  zorvex_userprog(clockprog ARM ${PROJECT_SOURCE_DIR}/tests/userprog/clock_prog.c)
  list(APPEND args ${ZORVEX_ROOT_IMAGE} ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh
    ${ZORVEX_USERPROG_DIR}/clockprog.zorvex.elf)
endif()
add_test(NAME integrator_image.boots_on_its_board
  COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/host/integrator_boot_test.py ${args})
set_tests_properties(integrator_image.boots_on_its_board PROPERTIES TIMEOUT 300)
