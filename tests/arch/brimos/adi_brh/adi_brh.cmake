# The ADI BRH image on its simulated board: the attachment lines in order,
# the display, and the first program from wd0.
set(args $<TARGET_FILE:zorvex-ADI_BRH-wd0>)
if(ZORVEX_ROOT_IMAGE)
  list(APPEND args ${ZORVEX_ROOT_IMAGE})
endif()
add_test(NAME adi_brh_image.boots_in_order_and_runs_init_from_wd0
  COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/host/adi_brh_boot_test.py ${args})
set_tests_properties(adi_brh_image.boots_in_order_and_runs_init_from_wd0
  PROPERTIES TIMEOUT 300)
