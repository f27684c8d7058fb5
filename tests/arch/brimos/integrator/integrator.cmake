# The Integrator image on its simulated board: its boot in order, the
# core checks, the memory sizes, the console's hand-over and the reset;
# with a root image, the first program from the stand-in disk and the
# time-of-day clock from a program.
set(args $<TARGET_FILE:zorvex-INTEGRATOR>)
if(ZORVEX_ROOT_IMAGE)
  zorvex_userprog(clockprog ARM ${PROJECT_SOURCE_DIR}/tests/userprog/clock_prog.c)
  list(APPEND args ${ZORVEX_ROOT_IMAGE} ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh
    ${ZORVEX_USERPROG_DIR}/clockprog.zorvex.elf)
endif()
add_test(NAME integrator_image.boots_on_its_board
  COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/host/integrator_boot_test.py ${args})
set_tests_properties(integrator_image.boots_on_its_board PROPERTIES TIMEOUT 300
  ENVIRONMENT INTEGRATOR_SD0_IMAGE=$<TARGET_FILE:zorvex-INTEGRATOR-sd0>)

# The diskless boot on fxp0 through the TAP in a namespace of its own.
function(zorvex_integrator_netboot_test)
  if(NOT TARGET zorvex-INTEGRATOR-fxp0 OR NOT TARGET rootdir)
    return()
  endif()
  zorvex_peer_test(integrator_image.root_on_fxp0_over_nfs_and_the_first_programs_exchange
    python3 ${PROJECT_SOURCE_DIR}/tests/arch/brimos/integrator/host/integrator_netboot_test.py
      ${PROJECT_SOURCE_DIR} ${CMAKE_BINARY_DIR})
  set_tests_properties(integrator_image.root_on_fxp0_over_nfs_and_the_first_programs_exchange
    PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 400 RUN_SERIAL TRUE)
endfunction()
cmake_language(DEFER CALL zorvex_integrator_netboot_test)
