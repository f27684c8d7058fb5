# The SheevaPlug image on its simulated board: its diskless boot on mvgbe0
# through the TAP in a namespace of its own, to the first program.
function(zorvex_sheevaplug_netboot_test)
  if(NOT TARGET zorvex-SHEEVAPLUG OR NOT TARGET rootdir)
    return()
  endif()
  zorvex_peer_test(sheevaplug_image.root_on_mvgbe0_over_nfs_and_the_first_programs_exchange
    python3 ${PROJECT_SOURCE_DIR}/tests/arch/brimos/sheevaplug/host/sheevaplug_netboot_test.py
      ${PROJECT_SOURCE_DIR} ${CMAKE_BINARY_DIR})
  set_tests_properties(sheevaplug_image.root_on_mvgbe0_over_nfs_and_the_first_programs_exchange
    PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 400 RUN_SERIAL TRUE)
endfunction()
cmake_language(DEFER CALL zorvex_sheevaplug_netboot_test)
