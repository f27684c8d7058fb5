# The ADI BRH image on its simulated board: the attachment lines in order,
# the display, and the first program from wd0 and from sd0.
set(args $<TARGET_FILE:zorvex-ADI_BRH-wd0>)
if(ZORVEX_ROOT_IMAGE)
  list(APPEND args ${ZORVEX_ROOT_IMAGE})
endif()
add_test(NAME adi_brh_image.boots_in_order_and_runs_init_from_wd0
  COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/host/adi_brh_boot_test.py ${args})
set_tests_properties(adi_brh_image.boots_in_order_and_runs_init_from_wd0
  PROPERTIES TIMEOUT 300
  ENVIRONMENT BRH_SD0_IMAGE=$<TARGET_FILE:zorvex-ADI_BRH-sd0>)

# The board's display and the BECC's interrupts, timer, PCI configuration,
# bus space and revision, in the image's own kernel as it is linked (its
# mask-model libraries) on the BRH machine.
set(ZORVEX_ADI_BRH_TEST_DIR ${CMAKE_CURRENT_LIST_DIR})
function(zorvex_adi_brh_tests)
  set(d ${ZORVEX_ADI_BRH_TEST_DIR})
  set(srcs ${d}/adi_brh_test.cc)
  zorvex_image_twins(libs zorvex-ADI_BRH-wd0)
  add_executable(adi_brh_tests ${srcs} ${d}/host/adi_brh_host.cc)
  set_source_files_properties(${srcs} TARGET_DIRECTORY adi_brh_tests
    PROPERTIES COMPILE_OPTIONS "${ZORVEX_IMAGE_CXX_FLAGS};${ZORVEX_WARNINGS};-DZORVEX_INTR_MASK")
  set_source_files_properties(${d}/host/adi_brh_host.cc TARGET_DIRECTORY adi_brh_tests
    PROPERTIES COMPILE_OPTIONS "${ZORVEX_HOST_CXX_FLAGS};${ZORVEX_WARNINGS}")
  zorvex_link_whole(adi_brh_tests ${libs} sim_board_adi_brh)
  target_link_libraries(adi_brh_tests PRIVATE ktest_runner sim_boards)
  gtest_discover_tests(adi_brh_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 300)
endfunction()
cmake_language(DEFER CALL zorvex_adi_brh_tests)

# The diskless boot on fxp0 through the TAP in a namespace of its own.
function(zorvex_adi_brh_netboot_test)
  if(NOT TARGET zorvex-ADI_BRH-fxp0 OR NOT TARGET rootdir)
    return()
  endif()
  zorvex_peer_test(adi_brh_image.root_on_fxp0_over_nfs_and_the_first_programs_exchange
    python3 ${PROJECT_SOURCE_DIR}/tests/arch/brimos/adi_brh/host/adi_brh_netboot_test.py
      ${PROJECT_SOURCE_DIR} ${CMAKE_BINARY_DIR})
  set_tests_properties(adi_brh_image.root_on_fxp0_over_nfs_and_the_first_programs_exchange
    PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 400)
endfunction()
cmake_language(DEFER CALL zorvex_adi_brh_netboot_test)
