# The Ralink rules and the RT2500USB's descriptor arithmetic.
zorvex_ktest(ural_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ural_test.cc
  LIBS dev_ural_desc dev_ralink_phy)
# An ARM program on the booted board joins a host peer's access point
# through the model and the air, and pings it.
function(zorvex_ural_board_tests)
  set(d ${CMAKE_SOURCE_DIR}/tests/dev/usb)
  if(NOT (ZORVEX_ARM_CC AND TARGET zorvex-DE2120-wd0e))
    return()
  endif()
  zorvex_userprog(uralprog ARM ${d}/ural_prog.c ${CMAKE_SOURCE_DIR}/tests/netinet/inet_sys.S)
  add_test(NAME ural_board.joins_a_host_peers_network_and_pings_it
    COMMAND /usr/bin/python3 ${d}/host/ural_board_test.py ${CMAKE_BINARY_DIR}
      ${ZORVEX_USERPROG_DIR}/uralprog.zorvex.elf ${CMAKE_SOURCE_DIR}/tests/ufs/ffs/mkffs.py)
  set_tests_properties(ural_board.joins_a_host_peers_network_and_pings_it PROPERTIES
    TIMEOUT 500 SKIP_RETURN_CODE 77)
endfunction()
cmake_language(DEFER CALL zorvex_ural_board_tests)
