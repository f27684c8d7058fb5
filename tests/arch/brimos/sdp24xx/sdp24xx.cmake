# The TISDP2420 image on its simulated board: its progress characters,
# start-up lines and attachments in order up to the root question, the
# memory map, the reset through the watchdog; with a root image, the first
# program from the stand-in disk behind the memory controller.
set(args $<TARGET_FILE:zorvex-TISDP2420>)
if(ZORVEX_ROOT_IMAGE)
  list(APPEND args ${ZORVEX_ROOT_IMAGE})
endif()
add_test(NAME sdp24xx_image.boots_in_order_to_the_first_program
  COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/host/sdp24xx_boot_test.py ${args})
set_tests_properties(sdp24xx_image.boots_in_order_to_the_first_program PROPERTIES TIMEOUT 300)

# The SoC's drivers and the board's hooks, in the image's own kernel as
# it is linked, on the TISDP2420 machine.
set(ZORVEX_SDP24XX_TEST_DIR ${CMAKE_CURRENT_LIST_DIR})
function(zorvex_sdp24xx_tests)
  set(d ${ZORVEX_SDP24XX_TEST_DIR})
  zorvex_image_twins(libs zorvex-TISDP2420)
  add_executable(sdp24xx_tests ${d}/sdp24xx_test.cc ${d}/host/sdp24xx_host.cc)
  set_source_files_properties(${d}/sdp24xx_test.cc TARGET_DIRECTORY sdp24xx_tests
    PROPERTIES COMPILE_OPTIONS "${ZORVEX_IMAGE_CXX_FLAGS};${ZORVEX_WARNINGS}")
  set_source_files_properties(${d}/host/sdp24xx_host.cc TARGET_DIRECTORY sdp24xx_tests
    PROPERTIES COMPILE_OPTIONS "${ZORVEX_HOST_CXX_FLAGS};${ZORVEX_WARNINGS}")
  zorvex_link_whole(sdp24xx_tests ${libs} sim_board_sdp2420)
  target_link_libraries(sdp24xx_tests PRIVATE ktest_runner sim_boards)
  gtest_discover_tests(sdp24xx_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 300)
endfunction()
cmake_language(DEFER CALL zorvex_sdp24xx_tests)

# The diskless boot on sm0 through the TAP in a namespace of its own, and
# the same from the image that asks for its root.
function(zorvex_sdp24xx_netboot_test)
  if(NOT TARGET zorvex-TISDP2420-sm0 OR NOT TARGET zorvex-TISDP2420 OR NOT TARGET rootdir)
    return()
  endif()
  foreach(t "root_on_sm0_over_nfs_and_the_first_programs_exchange|"
      "the_root_question_answered_with_sm0_roots_over_nfs|asked")
    string(REPLACE "|" ";" pair "${t}")
    list(GET pair 0 name)
    list(GET pair 1 how)
    zorvex_peer_test(sdp24xx_image.${name}
      python3 ${PROJECT_SOURCE_DIR}/tests/arch/brimos/sdp24xx/host/sdp24xx_netboot_test.py
        ${PROJECT_SOURCE_DIR} ${CMAKE_BINARY_DIR} ${how})
    set_tests_properties(sdp24xx_image.${name}
      PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 400)
  endforeach()
endfunction()
cmake_language(DEFER CALL zorvex_sdp24xx_netboot_test)
