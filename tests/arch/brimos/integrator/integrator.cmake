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
    PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 400)
endfunction()
cmake_language(DEFER CALL zorvex_integrator_netboot_test)

# plcom1 on a host pseudo-terminal (--serial1 pty) from an ARM program, the
# root FFS on the stand-in disk's partition e.
function(zorvex_integrator_plcom1_pty_test)
  if(NOT (ZORVEX_ARM_CC AND TARGET zorvex-INTEGRATOR))
    return()
  endif()
  set(c ${PROJECT_SOURCE_DIR}/tests/dev/ic)
  zorvex_userprog(plcom1prog ARM ${c}/com1_pty_prog.c DEFINES LINE_PLCOM1=1)
  add_test(NAME integrator_image.plcom1_carries_a_line_each_way_over_a_host_pty
    COMMAND python3 ${c}/com1_pty_test.py $<TARGET_FILE:zorvex-INTEGRATOR>
      ${ZORVEX_USERPROG_DIR}/plcom1prog.zorvex.elf ${PROJECT_SOURCE_DIR}/tests/ufs/ffs/mkffs.py
      plcom1 "wd0e,,,")
  set_tests_properties(integrator_image.plcom1_carries_a_line_each_way_over_a_host_pty
    PROPERTIES TIMEOUT 300)
endfunction()
cmake_language(DEFER CALL zorvex_integrator_plcom1_pty_test)
