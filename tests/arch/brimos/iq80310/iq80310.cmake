# The IQ80310 image on its simulated board: the attachment lines in order,
# the display, and the first program from wd0.
set(args $<TARGET_FILE:zorvex-IQ80310-wd0>)
if(ZORVEX_ROOT_IMAGE)
  list(APPEND args ${ZORVEX_ROOT_IMAGE})
endif()
add_test(NAME iq80310_image.boots_in_order_and_runs_init_from_wd0
  COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/host/iq80310_boot_test.py ${args})
set_tests_properties(iq80310_image.boots_in_order_and_runs_init_from_wd0
  PROPERTIES TIMEOUT 300)
add_test(NAME iq80310_image.teamasa_npwr_boots_in_order_to_the_root_question
  COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/host/iq80310_boot_test.py
    $<TARGET_FILE:zorvex-TEAMASA_NPWR>)
set_tests_properties(iq80310_image.teamasa_npwr_boots_in_order_to_the_root_question
  PROPERTIES TIMEOUT 300)
