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
  set(sys ${CMAKE_SOURCE_DIR}/tests/netinet/inet_sys.S ${d}/wlan_usb_sys.S)
  zorvex_userprog(uralprog ARM ${d}/wlan_usb_prog.c ${sys} DEFINES RADIOTAP=1)
  zorvex_userprog(uralwepprog ARM ${d}/wlan_usb_prog.c ${sys} DEFINES WEP=1)
  zorvex_userprog(uralccmpprog ARM ${d}/wlan_usb_prog.c ${sys} DEFINES CCMP=1)
  zorvex_userprog(rumprog ARM ${d}/wlan_usb_prog.c ${sys} DEFINES RUM=1 RADIOTAP=1)
  zorvex_userprog(rumwepprog ARM ${d}/wlan_usb_prog.c ${sys} DEFINES RUM=1 WEP=1)
  zorvex_userprog(rumccmpprog ARM ${d}/wlan_usb_prog.c ${sys} DEFINES RUM=1 CCMP=1)
  zorvex_userprog(zydprog ARM ${d}/wlan_usb_prog.c ${sys} DEFINES ZYD=1 RADIOTAP=1)
  zorvex_userprog(zydwepprog ARM ${d}/wlan_usb_prog.c ${sys} DEFINES ZYD=1 WEP=1)
  zorvex_userprog(zydccmpprog ARM ${d}/wlan_usb_prog.c ${sys} DEFINES ZYD=1 CCMP=1)
  zorvex_userprog(atuprog ARM ${d}/wlan_usb_prog.c ${sys} DEFINES ATU=1)
  zorvex_userprog(atuwepprog ARM ${d}/wlan_usb_prog.c ${sys} DEFINES ATU=1 WEP=1)
  zorvex_userprog(atuccmpprog ARM ${d}/wlan_usb_prog.c ${sys} DEFINES ATU=1 CCMP=1)
  zorvex_userprog(upgtprog ARM ${d}/wlan_usb_prog.c ${sys} DEFINES UPGT=1 RADIOTAP=1)
  zorvex_userprog(upgtwepprog ARM ${d}/wlan_usb_prog.c ${sys} DEFINES UPGT=1 WEP=1)
  zorvex_userprog(upgtccmpprog ARM ${d}/wlan_usb_prog.c ${sys} DEFINES UPGT=1 CCMP=1)
  zorvex_userprog(otusprog ARM ${d}/wlan_usb_prog.c ${sys} DEFINES OTUS=1 RADIOTAP=1)
  zorvex_userprog(otuswepprog ARM ${d}/wlan_usb_prog.c ${sys} DEFINES OTUS=1 WEP=1)
  zorvex_userprog(otusccmpprog ARM ${d}/wlan_usb_prog.c ${sys} DEFINES OTUS=1 CCMP=1)
  zorvex_userprog(urtwnprog ARM ${d}/wlan_usb_prog.c ${sys} DEFINES URTWN=1 RADIOTAP=1)
  zorvex_userprog(urtwnwepprog ARM ${d}/wlan_usb_prog.c ${sys} DEFINES URTWN=1 WEP=1)
  zorvex_userprog(urtwnccmpprog ARM ${d}/wlan_usb_prog.c ${sys} DEFINES URTWN=1 CCMP=1)
  add_test(NAME ural_board.joins_a_host_peers_network_and_pings_it
    COMMAND /usr/bin/python3 ${d}/host/wlan_usb_board_test.py ural ${CMAKE_BINARY_DIR}
      ${ZORVEX_USERPROG_DIR}/uralprog.zorvex.elf ${CMAKE_SOURCE_DIR}/tests/ufs/ffs/mkffs.py
      ${ZORVEX_USERPROG_DIR}/uralwepprog.zorvex.elf
      ${ZORVEX_USERPROG_DIR}/uralccmpprog.zorvex.elf)
  set_tests_properties(ural_board.joins_a_host_peers_network_and_pings_it PROPERTIES
    TIMEOUT 500 SKIP_RETURN_CODE 77)
  add_test(NAME rum_board.loads_its_microcode_joins_a_host_peers_network_and_pings_it
    COMMAND /usr/bin/python3 ${d}/host/wlan_usb_board_test.py rum ${CMAKE_BINARY_DIR}
      ${ZORVEX_USERPROG_DIR}/rumprog.zorvex.elf ${CMAKE_SOURCE_DIR}/tests/ufs/ffs/mkffs.py
      ${ZORVEX_USERPROG_DIR}/rumwepprog.zorvex.elf
      ${ZORVEX_USERPROG_DIR}/rumccmpprog.zorvex.elf)
  set_tests_properties(rum_board.loads_its_microcode_joins_a_host_peers_network_and_pings_it
    PROPERTIES TIMEOUT 500 SKIP_RETURN_CODE 77)
  add_test(NAME zyd_board.uploads_its_firmware_joins_a_host_peers_network_and_pings_it
    COMMAND /usr/bin/python3 ${d}/host/wlan_usb_board_test.py zyd ${CMAKE_BINARY_DIR}
      ${ZORVEX_USERPROG_DIR}/zydprog.zorvex.elf ${CMAKE_SOURCE_DIR}/tests/ufs/ffs/mkffs.py
      ${ZORVEX_USERPROG_DIR}/zydwepprog.zorvex.elf
      ${ZORVEX_USERPROG_DIR}/zydccmpprog.zorvex.elf)
  set_tests_properties(zyd_board.uploads_its_firmware_joins_a_host_peers_network_and_pings_it
    PROPERTIES TIMEOUT 500 SKIP_RETURN_CODE 77)
  add_test(NAME upgt_board.downloads_its_firmware_reads_its_eeprom_joins_and_pings
    COMMAND /usr/bin/python3 ${d}/host/wlan_usb_board_test.py upgt ${CMAKE_BINARY_DIR}
      ${ZORVEX_USERPROG_DIR}/upgtprog.zorvex.elf ${CMAKE_SOURCE_DIR}/tests/ufs/ffs/mkffs.py
      ${ZORVEX_USERPROG_DIR}/upgtwepprog.zorvex.elf
      ${ZORVEX_USERPROG_DIR}/upgtccmpprog.zorvex.elf)
  set_tests_properties(upgt_board.downloads_its_firmware_reads_its_eeprom_joins_and_pings
    PROPERTIES TIMEOUT 500 SKIP_RETURN_CODE 77)
  add_test(NAME otus_board.loads_both_firmwares_reads_its_eeprom_joins_and_pings
    COMMAND /usr/bin/python3 ${d}/host/wlan_usb_board_test.py otus ${CMAKE_BINARY_DIR}
      ${ZORVEX_USERPROG_DIR}/otusprog.zorvex.elf ${CMAKE_SOURCE_DIR}/tests/ufs/ffs/mkffs.py
      ${ZORVEX_USERPROG_DIR}/otuswepprog.zorvex.elf
      ${ZORVEX_USERPROG_DIR}/otusccmpprog.zorvex.elf)
  set_tests_properties(otus_board.loads_both_firmwares_reads_its_eeprom_joins_and_pings
    PROPERTIES TIMEOUT 500 SKIP_RETURN_CODE 77)
  add_test(NAME atu_board.downloads_its_firmware_comes_back_joins_and_pings
    COMMAND /usr/bin/python3 ${d}/host/wlan_usb_board_test.py atu ${CMAKE_BINARY_DIR}
      ${ZORVEX_USERPROG_DIR}/atuprog.zorvex.elf ${CMAKE_SOURCE_DIR}/tests/ufs/ffs/mkffs.py
      ${ZORVEX_USERPROG_DIR}/atuwepprog.zorvex.elf
      ${ZORVEX_USERPROG_DIR}/atuccmpprog.zorvex.elf)
  set_tests_properties(atu_board.downloads_its_firmware_comes_back_joins_and_pings
    PROPERTIES TIMEOUT 500 SKIP_RETURN_CODE 77)
  add_test(NAME urtwn_board.downloads_its_firmware_joins_a_host_peers_network_and_pings_it
    COMMAND /usr/bin/python3 ${d}/host/wlan_usb_board_test.py urtwn ${CMAKE_BINARY_DIR}
      ${ZORVEX_USERPROG_DIR}/urtwnprog.zorvex.elf ${CMAKE_SOURCE_DIR}/tests/ufs/ffs/mkffs.py
      ${ZORVEX_USERPROG_DIR}/urtwnwepprog.zorvex.elf
      ${ZORVEX_USERPROG_DIR}/urtwnccmpprog.zorvex.elf)
  set_tests_properties(urtwn_board.downloads_its_firmware_joins_a_host_peers_network_and_pings_it
    PROPERTIES TIMEOUT 500 SKIP_RETURN_CODE 77)
endfunction()
cmake_language(DEFER CALL zorvex_ural_board_tests)
# The RT2501USB's descriptor arithmetic and RF tables.
zorvex_ktest(rum_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/rum_test.cc
  LIBS dev_rum_desc dev_ralink_phy)
