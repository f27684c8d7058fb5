# MB86960 cards: each model attaches with the address its product keeps,
# or not at all with a short node identifier.
if(TARGET zorvex-TWINTAIL)
  add_test(NAME pcmcia_board.mbe_cards_attach_with_their_address
    COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/host/mbe_pcmcia_board_test.py
      $<TARGET_FILE:zorvex-TWINTAIL>)
  set_tests_properties(pcmcia_board.mbe_cards_attach_with_their_address PROPERTIES TIMEOUT 300)
endif()

# An MB86960 card on a TAP of its own against the host's stack: pings,
# datagrams and TCP streams (sha256), the card's multicast hash under
# scapy's frames, tshark on the padding of short frames; the card pulled
# under the host's pings.
if(ZORVEX_ARM_CC AND TARGET zorvex-TWINTAIL)
  include(${CMAKE_SOURCE_DIR}/tests/userprog/userprog.cmake)
  zorvex_userprog(mbehostprog ARM ${CMAKE_SOURCE_DIR}/tests/dev/usb/ueth_host_prog.c
    ${CMAKE_SOURCE_DIR}/tests/dev/usb/ueth_sys.S ${CMAKE_SOURCE_DIR}/tests/netinet/tcp_sys.S)
  foreach(row "mbe_j182v2_card_against_the_host_stack|j182v2"
      "mbe_j182v1_card_against_the_host_stack|j182v1"
      "mbe_itcfj182_card_against_the_host_stack|itcfj182"
      "mbe_r280_card_against_the_host_stack|r280"
      "mbe_nid_card_against_the_host_stack|nid"
      "mbe_mbh10302_card_against_the_host_stack|mbh10302"
      "mbe_card_pulled_under_pings_detaches|j182v2|eject")
    string(REPLACE "|" ";" f "${row}")
    list(POP_FRONT f name)
    add_test(NAME pcmcia_board.${name}
      COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/host/mbe_host_test.py
        $<TARGET_FILE:zorvex-TWINTAIL> ${ZORVEX_USERPROG_DIR}/mbehostprog.zorvex.elf
        ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh ${f})
    set_tests_properties(pcmcia_board.${name} PROPERTIES
      SKIP_RETURN_CODE 77 TIMEOUT 400)
  endforeach()
endif()
