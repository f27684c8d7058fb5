# IPv4 over lo0 from an ARM program on the booted board, and the checksum
# routines at kernel level against a model in Python.
include(${CMAKE_SOURCE_DIR}/tests/userprog/userprog.cmake)
function(zorvex_netinet_tests)
  if(NOT (ZORVEX_ARM_CC AND TARGET zorvex-DE2120-wd0e))
    return()
  endif()
  set(d ${CMAKE_SOURCE_DIR}/tests/netinet)
  zorvex_userprog(inetprog ARM ${d}/inet_prog.c ${d}/inet_sys.S)
  add_test(NAME netinet_board.udp_raw_and_addresses_over_lo0
    COMMAND python3 ${d}/host/inet_board_test.py ${CMAKE_BINARY_DIR}
      ${ZORVEX_USERPROG_DIR}/inetprog.zorvex.elf ${CMAKE_SOURCE_DIR}/tests/ufs/ffs/mkffs.py)
endfunction()
cmake_language(DEFER CALL zorvex_netinet_tests)
