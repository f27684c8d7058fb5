# The CP3100's interrupt map and empty display in the IQ80321 image's
# kernel with the CP3100's two libraries in place of the IQ80321's own,
# on the IQ80321 machine.
function(zorvex_cp3100_tests)
  set(d ${PROJECT_SOURCE_DIR}/tests/arch/brimos)
  zorvex_image_twins(libs zorvex-IQ80321-wd0)
  zorvex_mask_copies(brimos_cp3100)
  list(TRANSFORM libs REPLACE "^brimos_iq80321_(image|mask)$" "brimos_cp3100_\\1")
  set(srcs ${d}/cp3100/cp3100_test.cc ${d}/iq80321/iq80321_run.cc)
  add_executable(cp3100_tests ${srcs} ${d}/iq80321/host/iq80321_host.cc)
  set_source_files_properties(${srcs} TARGET_DIRECTORY cp3100_tests
    PROPERTIES COMPILE_OPTIONS "${ZORVEX_IMAGE_CXX_FLAGS};${ZORVEX_WARNINGS};-DZORVEX_INTR_MASK;-DARM32_KERNEL_PT_COUNT=10")
  set_source_files_properties(${d}/iq80321/host/iq80321_host.cc TARGET_DIRECTORY cp3100_tests
    PROPERTIES COMPILE_OPTIONS "${ZORVEX_HOST_CXX_FLAGS};${ZORVEX_WARNINGS}"
    COMPILE_DEFINITIONS "IQ80321_AAU_CHECK=\"${d}/iq80321/host/aau_check.py\"")
  zorvex_link_whole(cp3100_tests ${libs} sim_board_iq80321 sim_board_cp3100)
  target_link_libraries(cp3100_tests PRIVATE ktest_runner sim_boards)
  target_compile_definitions(cp3100_tests PRIVATE IQ80321_TEST_BOARD="CP3100")
  gtest_discover_tests(cp3100_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 300)
endfunction()
cmake_language(DEFER CALL zorvex_cp3100_tests)

# The CP3100 images on their board, to the first program from wd0a and
# from sd0a; the plain one to the root device question.
function(zorvex_cp3100_image_test)
  if(NOT ZORVEX_ROOT_IMAGE)
    return()
  endif()
  add_test(NAME cp3100_image.boots_in_order_and_runs_init_from_wd0a
    COMMAND python3 ${PROJECT_SOURCE_DIR}/tests/arch/brimos/cp3100/host/cp3100_boot_test.py
      $<TARGET_FILE:zorvex-CP3100-wd0a> ${ZORVEX_ROOT_IMAGE} $<TARGET_FILE:zorvex-CP3100-sd0a>
      $<TARGET_FILE:zorvex-CP3100>)
  set_tests_properties(cp3100_image.boots_in_order_and_runs_init_from_wd0a PROPERTIES TIMEOUT 300)
endfunction()
cmake_language(DEFER CALL zorvex_cp3100_image_test)

# The diskless boot on wm0 through the TAP in a namespace of its own.
function(zorvex_cp3100_wm_netboot_test)
  if(NOT TARGET zorvex-CP3100-wm0 OR NOT TARGET rootdir)
    return()
  endif()
  zorvex_peer_test(cp3100_image.root_on_wm0_over_nfs_and_the_first_programs_exchange
    python3 ${PROJECT_SOURCE_DIR}/tests/arch/brimos/cp3100/host/cp3100_wm_netboot_test.py
      ${PROJECT_SOURCE_DIR} ${CMAKE_BINARY_DIR})
  set_tests_properties(cp3100_image.root_on_wm0_over_nfs_and_the_first_programs_exchange
    PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 400)
endfunction()
cmake_language(DEFER CALL zorvex_cp3100_wm_netboot_test)
