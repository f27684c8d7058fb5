# The TS7200 image on its simulated board: the attachment lines in order,
# the first program from the CompactFlash, the PLD's variables and its
# watchdog, the console's divisor and the reboot through the watchdog.
set(args $<TARGET_FILE:zorvex-TS7200-wd0>)
if(ZORVEX_ROOT_IMAGE)
  zorvex_userprog(tspld ARM ${PROJECT_SOURCE_DIR}/tests/userprog/tspld_prog.c)
  zorvex_userprog(tsgpio ARM ${PROJECT_SOURCE_DIR}/tests/userprog/tsgpio_prog.c)
  # The console program is the Raspberry Pi tests' (tests/arch/brimos/rpi).
  list(APPEND args ${ZORVEX_ROOT_IMAGE} ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh
    ${ZORVEX_USERPROG_DIR}/consolebulk.zorvex.elf ${ZORVEX_USERPROG_DIR}/tspld.zorvex.elf
    ${ZORVEX_USERPROG_DIR}/tsgpio.zorvex.elf)
endif()
add_test(NAME ts7200_image.boots_in_order_and_runs_init_from_the_compactflash
  COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/host/ts7200_boot_test.py ${args})
set_tests_properties(ts7200_image.boots_in_order_and_runs_init_from_the_compactflash
  PROPERTIES TIMEOUT 300)

# The board's start-up in the image's own kernel as it is linked (its
# mask-model libraries), on the TS7200 machine.
set(ZORVEX_TS7200_TEST_DIR ${CMAKE_CURRENT_LIST_DIR})
function(zorvex_ts7200_tests)
  set(d ${ZORVEX_TS7200_TEST_DIR})
  zorvex_image_twins(libs zorvex-TS7200)
  add_executable(ts7200_tests ${d}/ts7200_test.cc ${d}/host/ts7200_host.cc)
  set_source_files_properties(${d}/ts7200_test.cc TARGET_DIRECTORY ts7200_tests
    PROPERTIES COMPILE_OPTIONS "${ZORVEX_IMAGE_CXX_FLAGS};${ZORVEX_WARNINGS};-DZORVEX_INTR_MASK")
  set_source_files_properties(${d}/host/ts7200_host.cc TARGET_DIRECTORY ts7200_tests
    PROPERTIES COMPILE_OPTIONS "${ZORVEX_HOST_CXX_FLAGS};${ZORVEX_WARNINGS}")
  zorvex_link_whole(ts7200_tests ${libs} sim_board_ts7200)
  target_link_libraries(ts7200_tests PRIVATE ktest_runner sim_boards)
  gtest_discover_tests(ts7200_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 300)
endfunction()
cmake_language(DEFER CALL zorvex_ts7200_tests)

# The optional clock chip, the PC/104 Ethernet and digital I/O boards: their probes and
# attachments on a stand-in bus.
zorvex_ktest(ts7200_units_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tsrtc_test.cc ${CMAKE_CURRENT_LIST_DIR}/tscs_isa_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/tsdio_test.cc
    ${PROJECT_SOURCE_DIR}/arch/brimos/ts7200/tsrtc.cc
    ${PROJECT_SOURCE_DIR}/arch/brimos/ts7200/tscs_isa.cc
    ${PROJECT_SOURCE_DIR}/arch/brimos/ts7200/tsdio.cc
    ${PROJECT_SOURCE_DIR}/tests/arch/brimos/boot_standins.cc
    ${PROJECT_SOURCE_DIR}/tests/arch/arm/evcnt_stub.cc
  LIBS kern_prf)
