# The SMDK2800 image on its simulated board: its boot in order, the
# progress codes, the image's move to its load address, the halt and the
# software reset; with a root image, the first program from the stand-in
# disk and the switches' boot flags.
set(args ${PROJECT_SOURCE_DIR} $<TARGET_FILE:zorvex-SMDK2800>)
if(ZORVEX_ROOT_IMAGE)
  list(APPEND args ${ZORVEX_ROOT_IMAGE})
endif()
add_test(NAME smdk2800_image.boots_to_the_first_program
  COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/host/smdk2800_boot_test.py ${args})
set_tests_properties(smdk2800_image.boots_to_the_first_program PROPERTIES TIMEOUT 300)

# The PCI host bridge in the image's own kernel as it is linked (its
# mask-model libraries) on the SMDK2800 machine.
set(ZORVEX_SMDK2800_TEST_DIR ${CMAKE_CURRENT_LIST_DIR})
# smdk2800_<chip>_tests: a card's test file in the kernel of IMAGE, with
# the board's host file that picks the card.
function(zorvex_smdk2800_card_tests chip image src prefix)
  set(d ${ZORVEX_SMDK2800_TEST_DIR})
  zorvex_image_twins(libs ${image})
  add_executable(smdk2800_${chip}_tests ${d}/${src} ${d}/host/smdk2800_host.cc
    ${d}/host/smdk2800_${chip}_host.cc)
  set_source_files_properties(${d}/${src} TARGET_DIRECTORY smdk2800_${chip}_tests
    PROPERTIES COMPILE_OPTIONS "${ZORVEX_IMAGE_CXX_FLAGS};${ZORVEX_WARNINGS};-DZORVEX_INTR_MASK")
  set_source_files_properties(${d}/host/smdk2800_host.cc ${d}/host/smdk2800_${chip}_host.cc
    TARGET_DIRECTORY smdk2800_${chip}_tests
    PROPERTIES COMPILE_OPTIONS "${ZORVEX_HOST_CXX_FLAGS};${ZORVEX_WARNINGS}")
  zorvex_link_whole(smdk2800_${chip}_tests ${libs} sim_board_smdk2800)
  target_link_libraries(smdk2800_${chip}_tests PRIVATE ktest_runner sim_boards)
  gtest_discover_tests(smdk2800_${chip}_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    TEST_PREFIX "${prefix}" PROPERTIES TIMEOUT 300)
endfunction()

# smdk2800_<name>: one test file (each boots the board once) in the
# image's own kernel.
function(zorvex_smdk2800_image_tests name src)
  set(d ${ZORVEX_SMDK2800_TEST_DIR})
  zorvex_image_twins(libs zorvex-SMDK2800)
  add_executable(smdk2800_${name} ${d}/${src} ${d}/host/smdk2800_host.cc)
  set_source_files_properties(${d}/${src} TARGET_DIRECTORY smdk2800_${name}
    PROPERTIES COMPILE_OPTIONS "${ZORVEX_IMAGE_CXX_FLAGS};${ZORVEX_WARNINGS};-DZORVEX_INTR_MASK")
  set_source_files_properties(${d}/host/smdk2800_host.cc TARGET_DIRECTORY smdk2800_${name}
    PROPERTIES COMPILE_OPTIONS "${ZORVEX_HOST_CXX_FLAGS};${ZORVEX_WARNINGS}")
  zorvex_link_whole(smdk2800_${name} ${libs} sim_board_smdk2800)
  target_link_libraries(smdk2800_${name} PRIVATE ktest_runner sim_boards)
  gtest_discover_tests(smdk2800_${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 300)
endfunction()

function(zorvex_smdk2800_tests)
  set(d ${ZORVEX_SMDK2800_TEST_DIR})
  zorvex_smdk2800_image_tests(tests sspci_test.cc)
  # The console's UART at the root question.
  zorvex_smdk2800_image_tests(sscom_tests sscom_test.cc)

  # The SiS 900 / DP83815 driver over the card model in its slot, as a
  # SiS 900 of revision 0x91 and as a DP83815; the DP83820 driver over
  # the gigabit card model, in the kernel of the configuration that
  # lists gsip.
  zorvex_smdk2800_card_tests(sip zorvex-SMDK2800 sip_test.cc sip_)
  zorvex_smdk2800_card_tests(sip_dp83815 zorvex-SMDK2800 sip_test.cc sip_dp83815_)
  zorvex_smdk2800_card_tests(gsip zorvex-SMDK2800_GSIP gsip_test.cc "")
  # A datagram the driver sends through the model to a host TAP, its
  # sums read back by tshark.
  add_test(NAME smdk2800_sip_wire.a_udp_datagram_checks_in_tshark
    COMMAND python3 ${d}/host/smdk2800_sip_wire_test.py ${PROJECT_SOURCE_DIR} ${CMAKE_BINARY_DIR})
  set_tests_properties(smdk2800_sip_wire.a_udp_datagram_checks_in_tshark
    PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300)
  add_test(NAME smdk2800_sip_dp83815_wire.a_udp_datagram_checks_in_tshark
    COMMAND python3 ${d}/host/smdk2800_sip_wire_test.py ${PROJECT_SOURCE_DIR} ${CMAKE_BINARY_DIR}
      dp83815)
  set_tests_properties(smdk2800_sip_dp83815_wire.a_udp_datagram_checks_in_tshark
    PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300)
  add_test(NAME smdk2800_gsip_wire.a_tagged_datagram_with_the_cards_sums_checks_in_tshark
    COMMAND python3 ${d}/host/smdk2800_sip_wire_test.py ${PROJECT_SOURCE_DIR} ${CMAKE_BINARY_DIR}
      dp83820)
  set_tests_properties(smdk2800_gsip_wire.a_tagged_datagram_with_the_cards_sums_checks_in_tshark
    PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300)
endfunction()
cmake_language(DEFER CALL zorvex_smdk2800_tests)
