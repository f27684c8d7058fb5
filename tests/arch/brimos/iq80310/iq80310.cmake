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

# The board's display, interrupts, clock and companion chip, in the
# image's own kernel as it is linked (its mask-model libraries) on the
# IQ80310 machine.
set(ZORVEX_IQ80310_TEST_DIR ${CMAKE_CURRENT_LIST_DIR})
function(zorvex_iq80310_tests)
  set(d ${ZORVEX_IQ80310_TEST_DIR})
  set(srcs ${d}/iq80310_test.cc)
  zorvex_image_twins(libs zorvex-IQ80310-wd0)
  add_executable(iq80310_tests ${srcs} ${d}/host/iq80310_host.cc)
  set_source_files_properties(${srcs} TARGET_DIRECTORY iq80310_tests
    PROPERTIES COMPILE_OPTIONS "${ZORVEX_IMAGE_CXX_FLAGS};${ZORVEX_WARNINGS};-DZORVEX_INTR_MASK;-DARM32_KERNEL_PT_COUNT=10")
  set_source_files_properties(${d}/host/iq80310_host.cc TARGET_DIRECTORY iq80310_tests
    PROPERTIES COMPILE_OPTIONS "${ZORVEX_HOST_CXX_FLAGS};${ZORVEX_WARNINGS}")
  zorvex_link_whole(iq80310_tests ${libs} sim_board_iq80310)
  target_link_libraries(iq80310_tests PRIVATE ktest_runner sim_boards)
  gtest_discover_tests(iq80310_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 300)
endfunction()
cmake_language(DEFER CALL zorvex_iq80310_tests)
