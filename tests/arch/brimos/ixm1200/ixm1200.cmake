# The IXM1200 image on its simulated board: initarm's steps, the
# attachments in order up to the root question, an unknown core clock,
# the halt while cold; with the ARMv4 root image, the first program from
# wd0 behind the PCI host.
set(args $<TARGET_FILE:zorvex-IXM1200>)
if(ZORVEX_ROOT_IMAGE)
  list(APPEND args ${CMAKE_BINARY_DIR}/root_v4.img)
endif()
add_test(NAME ixm1200_image.boots_in_order_to_the_first_program
  COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/host/ixm1200_boot_test.py ${args})
set_tests_properties(ixm1200_image.boots_in_order_to_the_first_program PROPERTIES TIMEOUT 300)

# The SoC's drivers and the board's routines, in the image's own kernel
# as it is linked, on the IXM1200 machine.
set(ZORVEX_IXM1200_TEST_DIR ${CMAKE_CURRENT_LIST_DIR})
function(zorvex_ixm1200_tests)
  set(d ${ZORVEX_IXM1200_TEST_DIR})
  zorvex_image_twins(libs zorvex-IXM1200)
  add_executable(ixm1200_tests ${d}/ixm1200_test.cc ${d}/host/ixm1200_host.cc)
  set_source_files_properties(${d}/ixm1200_test.cc TARGET_DIRECTORY ixm1200_tests
    PROPERTIES COMPILE_OPTIONS "${ZORVEX_IMAGE_CXX_FLAGS};${ZORVEX_WARNINGS};-DZORVEX_INTR_MASK")
  set_source_files_properties(${d}/host/ixm1200_host.cc TARGET_DIRECTORY ixm1200_tests
    PROPERTIES COMPILE_OPTIONS "${ZORVEX_HOST_CXX_FLAGS};${ZORVEX_WARNINGS}")
  zorvex_link_whole(ixm1200_tests ${libs} sim_board_ixm1200)
  target_link_libraries(ixm1200_tests PRIVATE ktest_runner sim_boards)
  gtest_discover_tests(ixm1200_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 300)
endfunction()
cmake_language(DEFER CALL zorvex_ixm1200_tests)

# The diskless boot on rtk0 through the TAP in a namespace of its own:
# the image rooted on rtk0, and the image that asks for its root with
# the question answered with the card.
function(zorvex_ixm1200_netboot_test)
  if(NOT TARGET zorvex-IXM1200-rtk0 OR NOT TARGET zorvex-IXM1200 OR NOT TARGET rootdir_v4)
    return()
  endif()
  foreach(t "root_on_rtk0_over_nfs_and_the_first_programs_exchange|"
      "the_root_question_answered_with_rtk0_roots_over_nfs|asked")
    string(REPLACE "|" ";" pair "${t}")
    list(GET pair 0 name)
    list(GET pair 1 how)
    zorvex_peer_test(ixm1200_image.${name}
      python3 ${ZORVEX_IXM1200_TEST_DIR}/host/ixm1200_netboot_test.py
        ${PROJECT_SOURCE_DIR} ${CMAKE_BINARY_DIR} ${how})
    set_tests_properties(ixm1200_image.${name}
      PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 400)
  endforeach()
endfunction()
cmake_language(DEFER CALL zorvex_ixm1200_netboot_test)
