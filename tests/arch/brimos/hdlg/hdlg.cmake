# The HDL-G image on its simulated board: the attachment lines in order,
# from every placement the loader may choose.
set(args $<TARGET_FILE:zorvex-HDL_G-wd0a>)
if(ZORVEX_ROOT_IMAGE)
  list(APPEND args ${ZORVEX_ROOT_IMAGE})
endif()
add_test(NAME hdlg_image.boots_in_order_from_every_placement_and_runs_init_from_wd0a
  COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/host/hdlg_boot_test.py ${args})
set_tests_properties(hdlg_image.boots_in_order_from_every_placement_and_runs_init_from_wd0a
  PROPERTIES TIMEOUT 300)

# The board's start-up, set-up, console, way out and on-board devices, in
# the image's own kernel as it is linked (its mask-model libraries) on the
# HDL-G machine.
set(ZORVEX_HDLG_TEST_DIR ${CMAKE_CURRENT_LIST_DIR})
function(zorvex_hdlg_tests)
  set(d ${ZORVEX_HDLG_TEST_DIR})
  set(srcs ${d}/hdlg_test.cc ${d}/hdlg_board_test.cc)
  zorvex_image_twins(libs zorvex-HDL_G-wd0a)
  add_executable(hdlg_tests ${srcs} ${d}/host/hdlg_host.cc)
  set_source_files_properties(${srcs} TARGET_DIRECTORY hdlg_tests
    PROPERTIES COMPILE_OPTIONS "${ZORVEX_IMAGE_CXX_FLAGS};${ZORVEX_WARNINGS};-DZORVEX_INTR_MASK;-DARM32_KERNEL_PT_COUNT=10")
  set_source_files_properties(${d}/host/hdlg_host.cc TARGET_DIRECTORY hdlg_tests
    PROPERTIES COMPILE_OPTIONS "${ZORVEX_HOST_CXX_FLAGS};${ZORVEX_WARNINGS}")
  zorvex_link_whole(hdlg_tests ${libs})
  zorvex_link_whole(hdlg_tests sim_board_hdl_g)
  target_link_libraries(hdlg_tests PRIVATE ktest_runner sim_boards)
  zorvex_vnode_if_header(hdlg_tests)
  gtest_discover_tests(hdlg_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 300)
endfunction()
cmake_language(DEFER CALL zorvex_hdlg_tests)

# The card at device 2 swapped through the nic board option: the gigabit,
# ten-bit-interface and 3Com PHY drivers under their MACs.
add_test(NAME hdlg_image.phy_drivers_attach_under_the_card_at_device_2
  COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/host/hdlg_phy_test.py $<TARGET_FILE:zorvex-HDL_G-wd0a>)
set_tests_properties(hdlg_image.phy_drivers_attach_under_the_card_at_device_2
  PROPERTIES TIMEOUT 300)
