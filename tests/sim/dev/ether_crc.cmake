# The models' Ethernet CRC-32 against zlib's and a published check value.
zorvex_host_test(sim_ether_crc_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/host/ether_crc_test.cc
  LIBS z)
