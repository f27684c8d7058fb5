# The Integrator image on its simulated board: its boot in order, the
# core checks, the memory sizes, the console's hand-over and the reset;
# with a root image, the first program from the stand-in disk.
set(args $<TARGET_FILE:zorvex-INTEGRATOR>)
if(ZORVEX_ROOT_IMAGE)
  list(APPEND args ${ZORVEX_ROOT_IMAGE})
endif()
add_test(NAME integrator_image.boots_on_its_board
  COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/host/integrator_boot_test.py ${args})
set_tests_properties(integrator_image.boots_on_its_board PROPERTIES TIMEOUT 300)
