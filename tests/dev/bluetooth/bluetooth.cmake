# Raw HCI sockets from an ARM program on the booted board, over com1's
# host pseudo-terminal with the "btuart" discipline, against a scripted
# H4 controller; tshark reads the line's capture.
include(${CMAKE_SOURCE_DIR}/tests/userprog/userprog.cmake)
function(zorvex_bt_board_tests)
  if(NOT (ZORVEX_ARM_CC AND TARGET zorvex-DE2120-wd0e))
    return()
  endif()
  set(d ${CMAKE_SOURCE_DIR}/tests/dev/bluetooth)
  zorvex_userprog(btprog ARM ${d}/bt_prog.c ${CMAKE_SOURCE_DIR}/tests/netinet/inet_sys.S
    DEPENDS ${d}/bt_line.h)
  add_test(NAME bt_board.raw_hci_sockets_over_com1_from_a_program
    COMMAND python3 ${d}/host/bt_board_test.py $<TARGET_FILE:zorvex-DE2120-wd0e>
      ${ZORVEX_USERPROG_DIR}/btprog.zorvex.elf ${CMAKE_SOURCE_DIR}/tests/ufs/ffs/mkffs.py)
  set_tests_properties(bt_board.raw_hci_sockets_over_com1_from_a_program PROPERTIES
    TIMEOUT 300)
  # L2CAP, RFCOMM and SCO sockets to the remote device behind the
  # scripted controller.
  zorvex_userprog(btsockprog ARM ${d}/bt_sock_prog.c ${CMAKE_SOURCE_DIR}/tests/netinet/inet_sys.S
    DEPENDS ${d}/bt_line.h)
  add_test(NAME bt_board.l2cap_rfcomm_and_sco_sockets_over_com1_from_a_program
    COMMAND python3 ${d}/host/bt_sock_board_test.py $<TARGET_FILE:zorvex-DE2120-wd0e>
      ${ZORVEX_USERPROG_DIR}/btsockprog.zorvex.elf ${CMAKE_SOURCE_DIR}/tests/ufs/ffs/mkffs.py)
  set_tests_properties(bt_board.l2cap_rfcomm_and_sco_sockets_over_com1_from_a_program
    PROPERTIES TIMEOUT 300)
  # The same over the BCSP discipline, the controller speaking BCSP.
  zorvex_userprog(btbcspprog ARM ${d}/bt_sock_prog.c ${CMAKE_SOURCE_DIR}/tests/netinet/inet_sys.S
    DEFINES BT_BCSP=1 DEPENDS ${d}/bt_line.h)
  add_test(NAME bt_board.sockets_over_the_bcsp_discipline_on_com1
    COMMAND python3 ${d}/host/bt_sock_board_test.py $<TARGET_FILE:zorvex-DE2120-wd0e>
      ${ZORVEX_USERPROG_DIR}/btbcspprog.zorvex.elf ${CMAKE_SOURCE_DIR}/tests/ufs/ffs/mkffs.py
      --bcsp)
  set_tests_properties(bt_board.sockets_over_the_bcsp_discipline_on_com1
    PROPERTIES TIMEOUT 300)
  # The device hub of the unit, from a program's peer dictionaries.
  zorvex_userprog(bthubprog ARM ${d}/bt_hub_prog.c ${CMAKE_SOURCE_DIR}/tests/netinet/inet_sys.S
    DEPENDS ${d}/bt_line.h ${d}/bt_hub_plists.h)
  add_test(NAME bt_board.device_hub_requests_over_com1_from_a_program
    COMMAND python3 ${d}/host/bt_hub_board_test.py $<TARGET_FILE:zorvex-DE2120-wd0e>
      ${ZORVEX_USERPROG_DIR}/bthubprog.zorvex.elf ${CMAKE_SOURCE_DIR}/tests/ufs/ffs/mkffs.py)
  set_tests_properties(bt_board.device_hub_requests_over_com1_from_a_program
    PROPERTIES TIMEOUT 300)
  # The same over BCSP: a console line can hold off com1's receiver, and
  # the controller resends the reliable packet it lost.
  zorvex_userprog(bthubbcspprog ARM ${d}/bt_hub_prog.c ${CMAKE_SOURCE_DIR}/tests/netinet/inet_sys.S
    DEFINES BT_BCSP=1 DEPENDS ${d}/bt_line.h ${d}/bt_hub_plists.h)
  add_test(NAME bt_board.device_hub_requests_over_the_bcsp_discipline_on_com1
    COMMAND python3 ${d}/host/bt_hub_board_test.py $<TARGET_FILE:zorvex-DE2120-wd0e>
      ${ZORVEX_USERPROG_DIR}/bthubbcspprog.zorvex.elf ${CMAKE_SOURCE_DIR}/tests/ufs/ffs/mkffs.py
      --bcsp)
  set_tests_properties(bt_board.device_hub_requests_over_the_bcsp_discipline_on_com1
    PROPERTIES TIMEOUT 300)
  # A keyboard and a mouse through the HID device, a scripted HID remote
  # sending their reports.
  zorvex_userprog(bthidbtuartprog ARM ${d}/bt_hid_prog.c ${CMAKE_SOURCE_DIR}/tests/netinet/inet_sys.S
    DEPENDS ${d}/bt_line.h ${d}/bt_hid_plists.h)
  add_test(NAME bt_board.hid_keyboard_and_mouse_from_a_scripted_remote
    COMMAND python3 ${d}/host/bt_hid_board_test.py $<TARGET_FILE:zorvex-DE2120-wd0e>
      ${ZORVEX_USERPROG_DIR}/bthidbtuartprog.zorvex.elf ${CMAKE_SOURCE_DIR}/tests/ufs/ffs/mkffs.py)
  set_tests_properties(bt_board.hid_keyboard_and_mouse_from_a_scripted_remote
    PROPERTIES TIMEOUT 300)
endfunction()
cmake_language(DEFER CALL zorvex_bt_board_tests)
# The same sockets over the USB transport: the controller is a USB model
# whose packets reach the same remote device on a pseudo-terminal.
function(zorvex_bt_usb_board_tests)
  if(NOT (ZORVEX_ARM_CC AND TARGET zorvex-DE2120-wd0e))
    return()
  endif()
  set(d ${CMAKE_SOURCE_DIR}/tests/dev/bluetooth)
  zorvex_userprog(btusbprog ARM ${d}/bt_sock_prog.c ${CMAKE_SOURCE_DIR}/tests/netinet/inet_sys.S
    DEFINES BT_USB=1 DEPENDS ${d}/bt_line.h)
  add_test(NAME ubt_board.l2cap_rfcomm_and_sco_sockets_over_the_usb_transport
    COMMAND python3 ${d}/host/bt_sock_board_test.py $<TARGET_FILE:zorvex-DE2120-wd0e>
      ${ZORVEX_USERPROG_DIR}/btusbprog.zorvex.elf ${CMAKE_SOURCE_DIR}/tests/ufs/ffs/mkffs.py
      --usb)
  set_tests_properties(ubt_board.l2cap_rfcomm_and_sco_sockets_over_the_usb_transport
    PROPERTIES TIMEOUT 300)
  # The firmware loader: a whole image, a 20-byte one and none.
  zorvex_userprog(btwaitprog ARM ${d}/bt_wait_prog.c ${CMAKE_SOURCE_DIR}/tests/netinet/inet_sys.S
    DEPENDS ${d}/bt_line.h)
  add_test(NAME aubtfwl_board.downloads_the_firmware_and_the_controller_comes_back
    COMMAND python3 ${d}/host/bt_usb_fw_board_test.py $<TARGET_FILE:zorvex-DE2120-wd0e>
      ${ZORVEX_USERPROG_DIR}/btwaitprog.zorvex.elf ${CMAKE_SOURCE_DIR}/tests/ufs/ffs/mkffs.py)
  set_tests_properties(aubtfwl_board.downloads_the_firmware_and_the_controller_comes_back
    PROPERTIES TIMEOUT 500)
endfunction()
cmake_language(DEFER CALL zorvex_bt_usb_board_tests)
