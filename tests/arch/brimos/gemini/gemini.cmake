# The GEMINI image on its simulated board: its progress letters, start-up
# lines and attachments in order up to the root question, the memory
# check's stop, the reset; with a root image, the first program from wd0
# behind the PCI bridge. The FA526 is an ARMv4 core: its root holds the
# first program built for ARMv4.
set(args $<TARGET_FILE:zorvex-GEMINI>)
zorvex_userprog(init_v4 LEVEL v4 ARM ${PROJECT_SOURCE_DIR}/tests/userprog/init_prog.c
  ${PROJECT_SOURCE_DIR}/tests/userprog/sha256.c ${PROJECT_SOURCE_DIR}/tests/netinet/tcp_sys.S)
if(ZORVEX_ROOT_IMAGE)
  set(root ${CMAKE_BINARY_DIR}/root_v4.img)
  add_custom_command(OUTPUT ${root}
    COMMAND ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh ${root} ${ZORVEX_USERPROG_DIR}/init_v4.zorvex.elf
    DEPENDS ${ZORVEX_USERPROG_DIR}/init_v4.zorvex.elf ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh
    COMMENT "Root disk image root_v4.img"
    VERBATIM)
  add_custom_target(rootimg_v4 ALL DEPENDS ${root})
  # The same root as a directory, for the NFS export of the diskless boots.
  set(rootdir ${CMAKE_BINARY_DIR}/root_v4)
  add_custom_command(OUTPUT ${rootdir}.stamp
    COMMAND ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh --dir ${rootdir} ${ZORVEX_USERPROG_DIR}/init_v4.zorvex.elf
    COMMAND ${CMAKE_COMMAND} -E touch ${rootdir}.stamp
    DEPENDS ${ZORVEX_USERPROG_DIR}/init_v4.zorvex.elf ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh
    COMMENT "Root directory root_v4/"
    VERBATIM)
  add_custom_target(rootdir_v4 ALL DEPENDS ${rootdir}.stamp)
  list(APPEND args ${root})
endif()
add_test(NAME gemini_image.boots_in_order_to_the_first_program
  COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/host/gemini_boot_test.py ${args})
set_tests_properties(gemini_image.boots_in_order_to_the_first_program PROPERTIES TIMEOUT 300)

# The SoC's drivers and the board's hooks, in the image's own kernel as
# it is linked, on the GEMINI machine.
set(ZORVEX_GEMINI_TEST_DIR ${CMAKE_CURRENT_LIST_DIR})
function(zorvex_gemini_tests)
  set(d ${ZORVEX_GEMINI_TEST_DIR})
  zorvex_image_twins(libs zorvex-GEMINI)
  add_executable(gemini_tests ${d}/gemini_test.cc ${d}/host/gemini_host.cc)
  set_source_files_properties(${d}/gemini_test.cc TARGET_DIRECTORY gemini_tests
    PROPERTIES COMPILE_OPTIONS "${ZORVEX_IMAGE_CXX_FLAGS};${ZORVEX_WARNINGS}")
  set_source_files_properties(${d}/host/gemini_host.cc TARGET_DIRECTORY gemini_tests
    PROPERTIES COMPILE_OPTIONS "${ZORVEX_HOST_CXX_FLAGS};${ZORVEX_WARNINGS}")
  zorvex_link_whole(gemini_tests ${libs} sim_board_gemini)
  target_link_libraries(gemini_tests PRIVATE ktest_runner sim_boards)
  gtest_discover_tests(gemini_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 300)

  # The RTL8139 core over the card model in its slot, without a cable.
  add_executable(gemini_rtk_tests ${d}/rtk_test.cc ${d}/host/gemini_host.cc
    ${d}/host/gemini_rtk_host.cc)
  set_source_files_properties(${d}/rtk_test.cc TARGET_DIRECTORY gemini_rtk_tests
    PROPERTIES COMPILE_OPTIONS "${ZORVEX_IMAGE_CXX_FLAGS};${ZORVEX_WARNINGS}")
  set_source_files_properties(${d}/host/gemini_host.cc ${d}/host/gemini_rtk_host.cc
    TARGET_DIRECTORY gemini_rtk_tests
    PROPERTIES COMPILE_OPTIONS "${ZORVEX_HOST_CXX_FLAGS};${ZORVEX_WARNINGS}")
  zorvex_link_whole(gemini_rtk_tests ${libs} sim_board_gemini)
  target_link_libraries(gemini_rtk_tests PRIVATE ktest_runner sim_boards)
  gtest_discover_tests(gemini_rtk_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 300)

  # The RTL8169 family's driver over the card model, as an 8169, as an
  # 8139C+ and as a first-revision 8169; the EtherLink XL driver over
  # its model, as a 3c905B, a 3c905C, a 3c905B found in D3, a 3c900B
  # with its native 10BASE-T and a 3c905B without power management.
  foreach(chip re re_cplus re_rev0 ex ex_905c ex_d3 ex_900b ex_nopm)
    string(REGEX REPLACE "_.*" "" src ${chip})
    add_executable(gemini_${chip}_tests ${d}/${src}_test.cc ${d}/host/gemini_host.cc
      ${d}/host/gemini_${chip}_host.cc)
    set_source_files_properties(${d}/${src}_test.cc TARGET_DIRECTORY gemini_${chip}_tests
      PROPERTIES COMPILE_OPTIONS "${ZORVEX_IMAGE_CXX_FLAGS};${ZORVEX_WARNINGS}")
    set_source_files_properties(${d}/host/gemini_host.cc ${d}/host/gemini_${chip}_host.cc
      TARGET_DIRECTORY gemini_${chip}_tests
      PROPERTIES COMPILE_OPTIONS "${ZORVEX_HOST_CXX_FLAGS};${ZORVEX_WARNINGS}")
    zorvex_link_whole(gemini_${chip}_tests ${libs} sim_board_gemini)
    target_link_libraries(gemini_${chip}_tests PRIVATE ktest_runner sim_boards)
    gtest_discover_tests(gemini_${chip}_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
      TEST_PREFIX ${chip}_ PROPERTIES TIMEOUT 300)
  endforeach()
  # The 8169's sums and VLAN tags on frames through the model to a host
  # TAP, read back by tshark.
  add_test(NAME gemini_re_wire.sums_and_vlan_tags_check_in_tshark
    COMMAND python3 ${d}/host/gemini_re_wire_test.py ${PROJECT_SOURCE_DIR} ${CMAKE_BINARY_DIR})
  set_tests_properties(gemini_re_wire.sums_and_vlan_tags_check_in_tshark
    PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300)
endfunction()
cmake_language(DEFER CALL zorvex_gemini_tests)
