# The TS7200 image on its simulated board: the attachment lines in order,
# the first program from the CompactFlash, the PLD's variables and its
# watchdog, the console's divisor and the reboot through the watchdog.
set(args $<TARGET_FILE:zorvex-TS7200-wd0>)
if(ZORVEX_ROOT_IMAGE)
  zorvex_userprog(tspld ARM ${PROJECT_SOURCE_DIR}/tests/userprog/tspld_prog.c)
  # The console program is the Raspberry Pi tests' (tests/arch/brimos/rpi).
  list(APPEND args ${ZORVEX_ROOT_IMAGE} ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh
    ${ZORVEX_USERPROG_DIR}/consolebulk.zorvex.elf ${ZORVEX_USERPROG_DIR}/tspld.zorvex.elf)
endif()
add_test(NAME ts7200_image.boots_in_order_and_runs_init_from_the_compactflash
  COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/host/ts7200_boot_test.py ${args})
set_tests_properties(ts7200_image.boots_in_order_and_runs_init_from_the_compactflash
  PROPERTIES TIMEOUT 300)

# The diskless boot on epe0 through the TAP in a namespace of its own.
function(zorvex_ts7200_netboot_test)
  if(NOT TARGET zorvex-TS7200-epe0 OR NOT TARGET rootdir)
    return()
  endif()
  zorvex_peer_test(ts7200_image.root_on_epe0_over_nfs_and_the_first_programs_exchange
    python3 ${PROJECT_SOURCE_DIR}/tests/arch/brimos/ts7200/host/ts7200_netboot_test.py
      ${PROJECT_SOURCE_DIR} ${CMAKE_BINARY_DIR})
  set_tests_properties(ts7200_image.root_on_epe0_over_nfs_and_the_first_programs_exchange
    PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 400 RUN_SERIAL TRUE)
endfunction()
cmake_language(DEFER CALL zorvex_ts7200_netboot_test)
