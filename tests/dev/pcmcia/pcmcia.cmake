# PC Cards on the booted TWINTAIL: the serial card's tty and the ATA cards
# (I/O and memory mode) from a program on a root card, hot insertion and
# removal, contact bounces, a card with no functions,
# the EtherLink III cards by row with their modems.
if(ZORVEX_ARM_CC AND TARGET zorvex-TWINTAIL)
  include(${CMAKE_SOURCE_DIR}/tests/userprog/userprog.cmake)
  zorvex_userprog(pccard ARM ${CMAKE_SOURCE_DIR}/tests/userprog/pccard_prog.c)
  add_test(NAME pcmcia_board.cards_read_configured_and_used_on_the_twintail
    COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/host/pccard_board_test.py
      $<TARGET_FILE:zorvex-TWINTAIL> ${ZORVEX_USERPROG_DIR}/pccard.zorvex.elf
      ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh ${CMAKE_BINARY_DIR}/pccard_board_images)
  set_tests_properties(pcmcia_board.cards_read_configured_and_used_on_the_twintail
    PROPERTIES TIMEOUT 600)
endif()

# The card bus and the CIS reader over a socket of the test's own.
zorvex_ktest(pcmcia_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/pcmcia_test.cc
  LIBS dev_pcmcia devsw_none tsup_proc kern_proc secmodel kern_autoconf libprop thread_env
    kern_thread kern_mem mem_km_fixture sync_env kern_sync arch_arm kern_prf)

# NE2000 cards: each model attaches with the address its table row names,
# and a pulled card detaches.
if(ZORVEX_ARM_CC AND TARGET zorvex-TWINTAIL)
  add_test(NAME pcmcia_board.ne_cards_attach_with_their_row_address
    COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/host/ne_pcmcia_board_test.py
      $<TARGET_FILE:zorvex-TWINTAIL> ${ZORVEX_USERPROG_DIR}/pccard.zorvex.elf
      ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh ${CMAKE_BINARY_DIR}/ne_pcmcia_board_images)
  set_tests_properties(pcmcia_board.ne_cards_attach_with_their_row_address
    PROPERTIES TIMEOUT 300)
endif()

# The NE2000 card table's matching rule.
zorvex_ktest(ne_pcmcia_table_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ne_pcmcia_table_test.cc
  LIBS dev_ne_pcmcia_table devsw_none tsup_proc kern_proc secmodel kern_autoconf libprop
    thread_env kern_thread kern_mem mem_km_fixture sync_env kern_sync arch_arm kern_prf)

# The SMC91Cxx card's station address parse.
zorvex_ktest(sm_pcmcia_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/sm_pcmcia_test.cc
  LIBS dev_sm_pcmcia_addr devsw_none tsup_proc kern_proc secmodel kern_autoconf libprop
    thread_env kern_thread kern_mem mem_km_fixture sync_env kern_sync arch_arm kern_prf)

# EtherLink III cards over a socket of the test's own: the window's
# placement by entry and the station address by row.
zorvex_ktest(ep_pcmcia_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ep_pcmcia_test.cc
    ${CMAKE_SOURCE_DIR}/tests/dev/ic/elink3_chip_tag.cc ${CMAKE_SOURCE_DIR}/tests/net/net_env.cc
  LIBS dev_ep_pcmcia dev_pcmcia dev_elink3 dev_mii dev_mii_bitbang net_if kern_uipc kern_autoconf
    devsw_none libprop proc_env kern_proc secmodel thread_env kern_thread kern_mem
    mem_km_fixture sync_env kern_sync arch_arm kern_prf
  HOST ${CMAKE_SOURCE_DIR}/tests/dev/ic/host/elink3_chip.cc)
target_link_libraries(ep_pcmcia_test PRIVATE sim_elink3)

# NE2000 cards over the test's own socket: a row whose attribute memory
# cannot be mapped falls to the next; rows with no address source skip
# the vendor prefix.
zorvex_ktest(ne_pcmcia_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ne_pcmcia_test.cc
    ${CMAKE_SOURCE_DIR}/tests/net/net_env.cc
  LIBS dev_ne_pcmcia dev_pcmcia dev_ne2000 dev_ne2000_mii dev_mii_phys dev_mii dev_mii_bitbang
    net_if kern_uipc kern_autoconf devsw_none libprop proc_env kern_proc secmodel thread_env
    kern_thread kern_mem mem_km_fixture sync_env kern_sync arch_arm kern_prf
  HOST ${CMAKE_SOURCE_DIR}/tests/dev/ic/host/ne2000_card.cc)
target_link_libraries(ne_pcmcia_test PRIVATE sim_ne2000)

# SMC91C96 cards: each model attaches with the address its card
# information gives, or the chip's own.
if(TARGET zorvex-TWINTAIL)
  add_test(NAME pcmcia_board.sm_cards_attach_with_their_address
    COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/host/sm_pcmcia_board_test.py
      $<TARGET_FILE:zorvex-TWINTAIL>)
  set_tests_properties(pcmcia_board.sm_cards_attach_with_their_address PROPERTIES TIMEOUT 300)
endif()

# EM3336 modem and Ethernet cards: the modem as com and the Ethernet half
# as sm below their parent, the address from the card's vendor tuple.
if(TARGET zorvex-TWINTAIL)
  add_test(NAME pcmcia_board.em3336_attaches_its_modem_and_ethernet_below_mhzc
    COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/host/mhzc_board_test.py
      $<TARGET_FILE:zorvex-TWINTAIL>)
  set_tests_properties(pcmcia_board.em3336_attaches_its_modem_and_ethernet_below_mhzc
    PROPERTIES TIMEOUT 300)
endif()

# Token-ring cards: the card attaches (not product 0x001F), a program on
# the booted board pings the ring's other station through tr0 and tshark
# reads its capture; the card pulled afterwards detaches; failing opens
# are reported and retried; an adapter that fails to come up can be tried
# again.
if(ZORVEX_ARM_CC AND TARGET zorvex-TWINTAIL)
  zorvex_userprog(trprog ARM ${CMAKE_CURRENT_LIST_DIR}/tr_prog.c)
  zorvex_userprog(tragainprog ARM ${CMAKE_CURRENT_LIST_DIR}/tr_prog.c DEFINES TR_AGAIN=1)
  add_test(NAME pcmcia_board.token_ring_card_pings_its_ring
    COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/host/tr_pcmcia_board_test.py
      $<TARGET_FILE:zorvex-TWINTAIL> ${ZORVEX_USERPROG_DIR}/trprog.zorvex.elf
      ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh ${CMAKE_BINARY_DIR}/tr_pcmcia_board_images
      ${ZORVEX_USERPROG_DIR}/tragainprog.zorvex.elf)
  set_tests_properties(pcmcia_board.token_ring_card_pings_its_ring PROPERTIES TIMEOUT 600)
endif()

# 802.11b cards: each model attaches with its card and firmware; the
# Spectrum24 card without its images fails its download.
if(TARGET zorvex-TWINTAIL)
  add_test(NAME pcmcia_board.wi_cards_attach_with_their_firmware
    COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/host/wi_pcmcia_board_test.py
      $<TARGET_FILE:zorvex-TWINTAIL>)
  set_tests_properties(pcmcia_board.wi_cards_attach_with_their_firmware PROPERTIES TIMEOUT 300)
endif()

# cnw radio cards: the card attaches (not product 0x0803), a program on the
# booted board checks its private requests and pings the other station of
# its air through cnw0; tshark reads its capture.
if(ZORVEX_ARM_CC AND TARGET zorvex-TWINTAIL)
  zorvex_userprog(radioprog ARM ${CMAKE_CURRENT_LIST_DIR}/radio_prog.c)
  add_test(NAME pcmcia_board.cnw_card_pings_the_station_on_its_air
    COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/host/cnw_pcmcia_board_test.py
      $<TARGET_FILE:zorvex-TWINTAIL> ${ZORVEX_USERPROG_DIR}/radioprog.zorvex.elf
      ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh ${CMAKE_BINARY_DIR}/cnw_pcmcia_board_images)
  set_tests_properties(pcmcia_board.cnw_card_pings_the_station_on_its_air PROPERTIES TIMEOUT 600)
endif()

# ray 802.11 cards: matching and configuration checks, then a program on
# the booted board pings the ad hoc station of the card's air through
# ray0 and uses its requests; tshark reads the air's capture.
if(ZORVEX_ARM_CC AND TARGET zorvex-TWINTAIL)
  add_test(NAME pcmcia_board.ray_card_pings_the_station_on_its_air
    COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/host/ray_pcmcia_board_test.py
      $<TARGET_FILE:zorvex-TWINTAIL> ${ZORVEX_USERPROG_DIR}/radioprog.zorvex.elf
      ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh ${CMAKE_BINARY_DIR}/ray_pcmcia_board_images)
  set_tests_properties(pcmcia_board.ray_card_pings_the_station_on_its_air PROPERTIES TIMEOUT 600)
endif()

# An 802.11b card joins a host peer's access point on the simulated air:
# the firmware's own join, pings through it, the air's capture read by
# tshark.
if(ZORVEX_ARM_CC AND TARGET zorvex-TWINTAIL)
  zorvex_userprog(wiprog ARM ${CMAKE_SOURCE_DIR}/tests/dev/usb/wlan_usb_prog.c
    ${CMAKE_SOURCE_DIR}/tests/netinet/inet_sys.S ${CMAKE_SOURCE_DIR}/tests/dev/usb/wlan_usb_sys.S
    DEFINES WI=1)
  zorvex_userprog(wiwepprog ARM ${CMAKE_SOURCE_DIR}/tests/dev/usb/wlan_usb_prog.c
    ${CMAKE_SOURCE_DIR}/tests/netinet/inet_sys.S ${CMAKE_SOURCE_DIR}/tests/dev/usb/wlan_usb_sys.S
    DEFINES WI=1 WEP=1)
  zorvex_userprog(witcpprog ARM ${CMAKE_SOURCE_DIR}/tests/dev/usb/wlan_usb_prog.c
    ${CMAKE_SOURCE_DIR}/tests/netinet/inet_sys.S ${CMAKE_SOURCE_DIR}/tests/dev/usb/wlan_usb_sys.S
    DEFINES WI=1 TCP=1)
  zorvex_userprog(witcpwepprog ARM ${CMAKE_SOURCE_DIR}/tests/dev/usb/wlan_usb_prog.c
    ${CMAKE_SOURCE_DIR}/tests/netinet/inet_sys.S ${CMAKE_SOURCE_DIR}/tests/dev/usb/wlan_usb_sys.S
    DEFINES WI=1 WEP=1 TCP=1)
  add_test(NAME pcmcia_board.wi_card_joins_a_host_peers_network_and_pings_it
    COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/host/wi_air_board_test.py
      $<TARGET_FILE:zorvex-TWINTAIL> ${ZORVEX_USERPROG_DIR}/wiprog.zorvex.elf
      ${ZORVEX_USERPROG_DIR}/wiwepprog.zorvex.elf ${ZORVEX_USERPROG_DIR}/witcpprog.zorvex.elf
      ${ZORVEX_USERPROG_DIR}/witcpwepprog.zorvex.elf
      ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh ${CMAKE_BINARY_DIR}/wi_air_board_images)
  set_tests_properties(pcmcia_board.wi_card_joins_a_host_peers_network_and_pings_it PROPERTIES
    TIMEOUT 500 SKIP_RETURN_CODE 77)
endif()

# Am79C930 cards: attachment cases, then the card joins a host peer's
# access point on the simulated air and pings through it; tshark reads
# the air's capture.
if(ZORVEX_ARM_CC AND TARGET zorvex-TWINTAIL)
  zorvex_userprog(awiprog ARM ${CMAKE_SOURCE_DIR}/tests/dev/usb/wlan_usb_prog.c
    ${CMAKE_SOURCE_DIR}/tests/netinet/inet_sys.S ${CMAKE_SOURCE_DIR}/tests/dev/usb/wlan_usb_sys.S
    DEFINES AWI=1)
  add_test(NAME pcmcia_board.awi_card_joins_a_host_peers_network_and_pings_it
    COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/host/awi_air_board_test.py
      $<TARGET_FILE:zorvex-TWINTAIL> ${ZORVEX_USERPROG_DIR}/awiprog.zorvex.elf
      ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh ${CMAKE_BINARY_DIR}/awi_air_board_images)
  set_tests_properties(pcmcia_board.awi_card_joins_a_host_peers_network_and_pings_it PROPERTIES
    TIMEOUT 900 SKIP_RETURN_CODE 77)
endif()

# an cards: the firmware's join to a host peer's access point on the
# simulated air, pings through it, keys and LEAP records as the card
# model logs them, tshark on the air's capture.
if(ZORVEX_ARM_CC AND TARGET zorvex-TWINTAIL)
  zorvex_userprog(anprog ARM ${CMAKE_SOURCE_DIR}/tests/dev/usb/wlan_usb_prog.c
    ${CMAKE_SOURCE_DIR}/tests/netinet/inet_sys.S ${CMAKE_SOURCE_DIR}/tests/dev/usb/wlan_usb_sys.S
    DEFINES AN=1)
  add_test(NAME pcmcia_board.an_card_joins_a_host_peers_network_and_pings_it
    COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/host/an_air_board_test.py
      $<TARGET_FILE:zorvex-TWINTAIL> ${ZORVEX_USERPROG_DIR}/anprog.zorvex.elf
      ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh ${CMAKE_BINARY_DIR}/an_air_board_images)
  set_tests_properties(pcmcia_board.an_card_joins_a_host_peers_network_and_pings_it PROPERTIES
    TIMEOUT 900 SKIP_RETURN_CODE 77)
endif()

# The radio cards carry the host's own TCP: the access point (an, awi) or
# the card model's air (ray, cnw) meets a TAP in a namespace of the test's
# own, a stream echoed by the board compared by sha256.
if(ZORVEX_ARM_CC AND TARGET zorvex-TWINTAIL)
  foreach(row "an|an|AN" "awi|awi|AWI" "ray|ray|RAY" "cnw|cnw|CNW")
    string(REPLACE "|" ";" f "${row}")
    list(GET f 0 card)
    list(GET f 1 tag)
    list(GET f 2 def)
    zorvex_userprog(${tag}tcpprog ARM ${CMAKE_SOURCE_DIR}/tests/dev/usb/wlan_usb_prog.c
      ${CMAKE_SOURCE_DIR}/tests/netinet/inet_sys.S ${CMAKE_SOURCE_DIR}/tests/dev/usb/wlan_usb_sys.S
      DEFINES ${def}=1 TCP=1)
    add_test(NAME pcmcia_board.${tag}_card_carries_the_hosts_tcp
      COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/host/radio_tcp_board_test.py
        ${card} ${tag} $<TARGET_FILE:zorvex-TWINTAIL> ${ZORVEX_USERPROG_DIR}/${tag}tcpprog.zorvex.elf
        ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh ${CMAKE_BINARY_DIR}/${tag}_tcp_board_images)
    set_tests_properties(pcmcia_board.${tag}_card_carries_the_hosts_tcp PROPERTIES
      TIMEOUT 600 SKIP_RETURN_CODE 77)
  endforeach()
  # A one-way stream into an0, half-closed by the host: the sink's answer
  # must still leave the card.
  zorvex_userprog(ansinkprog ARM ${CMAKE_SOURCE_DIR}/tests/dev/usb/wlan_usb_prog.c
    ${CMAKE_SOURCE_DIR}/tests/netinet/inet_sys.S ${CMAKE_SOURCE_DIR}/tests/dev/usb/wlan_usb_sys.S
    DEFINES AN=1 TCP=1 TCP_SINK=1)
  add_test(NAME pcmcia_board.an_card_answers_after_a_one_way_stream
    COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/host/radio_tcp_board_test.py
      an an $<TARGET_FILE:zorvex-TWINTAIL> ${ZORVEX_USERPROG_DIR}/ansinkprog.zorvex.elf
      ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh ${CMAKE_BINARY_DIR}/an_sink_board_images sink)
  set_tests_properties(pcmcia_board.an_card_answers_after_a_one_way_stream PROPERTIES
    TIMEOUT 600 SKIP_RETURN_CODE 77)
endif()

# Xircom CE cards on a TAP of their own against the host's stack: pings,
# datagrams and TCP streams (sha256), the card's multicast filter under
# scapy's frames, tshark on the padding of short frames; each chip variant;
# the card pulled under the host's pings.
if(ZORVEX_ARM_CC AND TARGET zorvex-TWINTAIL)
  zorvex_userprog(xihostprog ARM ${CMAKE_SOURCE_DIR}/tests/dev/usb/ueth_host_prog.c
    ${CMAKE_SOURCE_DIR}/tests/dev/usb/ueth_sys.S ${CMAKE_SOURCE_DIR}/tests/netinet/tcp_sys.S
    DEFINES XI_FILTERS=1)
  foreach(row "xi_ce_card_against_the_host_stack|ce"
      "xi_ce0_card_against_the_host_stack|ce0"
      "xi_mako_card_against_the_host_stack|mako"
      "xi_dingo_card_against_the_host_stack|dingo"
      "xi_card_pulled_under_pings_detaches|ce|eject")
    string(REPLACE "|" ";" f "${row}")
    list(POP_FRONT f name)
    zorvex_peer_test(pcmcia_board.${name}
      /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/host/xi_host_test.py
        $<TARGET_FILE:zorvex-TWINTAIL> ${ZORVEX_USERPROG_DIR}/xihostprog.zorvex.elf
        ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh ${f})
    set_tests_properties(pcmcia_board.${name} PROPERTIES
      SKIP_RETURN_CODE 77 TIMEOUT 400)
  endforeach()
  # The Mako's modem opened before its Ethernet comes up: the card's
  # interrupt mask must let both through.
  zorvex_userprog(ximodemhostprog ARM ${CMAKE_SOURCE_DIR}/tests/dev/usb/ueth_host_prog.c
    ${CMAKE_SOURCE_DIR}/tests/dev/usb/ueth_sys.S ${CMAKE_SOURCE_DIR}/tests/netinet/tcp_sys.S
    DEFINES XI_FILTERS=1 XI_MODEM=1)
  zorvex_peer_test(pcmcia_board.xi_mako_card_with_its_modem_open_against_the_host_stack
    /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/host/xi_host_test.py
      $<TARGET_FILE:zorvex-TWINTAIL> ${ZORVEX_USERPROG_DIR}/ximodemhostprog.zorvex.elf
      ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh mako+modem)
  set_tests_properties(pcmcia_board.xi_mako_card_with_its_modem_open_against_the_host_stack
    PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 400)
endif()

# EtherLink III cards on a TAP of their own against the host's stack:
# the card's address, pings, datagrams and TCP streams (sha256), every
# group's frames taken in (no filter), tshark on the padding of short
# frames; the card pulled under the host's pings.
if(ZORVEX_ARM_CC AND TARGET zorvex-TWINTAIL)
  zorvex_userprog(ephostprog ARM ${CMAKE_SOURCE_DIR}/tests/dev/usb/ueth_host_prog.c
    ${CMAKE_SOURCE_DIR}/tests/dev/usb/ueth_sys.S ${CMAKE_SOURCE_DIR}/tests/netinet/tcp_sys.S
    DEFINES MEDIA_LINE=1)
  foreach(row "ep_3c589_card_against_the_host_stack|3c589"
      "ep_3c562_card_against_the_host_stack|3c562"
      "ep_3c574_card_against_the_host_stack|3c574"
      "ep_0035_card_against_the_host_stack|0035"
      "ep_003d_card_against_the_host_stack|003d"
      "ep_0556_card_against_the_host_stack|0556"
      "ep_0cf1_card_against_the_host_stack|0cf1"
      "ep_card_pulled_under_pings_detaches|3c589|eject")
    string(REPLACE "|" ";" f "${row}")
    list(POP_FRONT f name)
    add_test(NAME pcmcia_board.${name}
      COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/host/ep_host_test.py
        $<TARGET_FILE:zorvex-TWINTAIL> ${ZORVEX_USERPROG_DIR}/ephostprog.zorvex.elf
        ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh ${f})
    set_tests_properties(pcmcia_board.${name} PROPERTIES
      SKIP_RETURN_CODE 77 TIMEOUT 400)
  endforeach()
endif()

# NE2000 and SMC91C96 cards on a TAP of their own against the host's
# stack: the card's address, pings, datagrams and TCP streams (sha256),
# the NE2000's multicast hash under scapy's frames (the SMC91C96 takes
# every group), tshark on the padding of short frames; the card pulled
# under the host's pings.
if(ZORVEX_ARM_CC AND TARGET zorvex-TWINTAIL)
  foreach(row "ne_codes_card_against_the_host_stack|ne:codes"
      "ne_dl10019_card_against_the_host_stack|ne:dl10019"
      "ne_rtl8019_card_against_the_host_stack|ne:rtl8019"
      "ne_ax88190_card_against_the_host_stack|ne:ax88190"
      "ne_ax88790_card_against_the_host_stack|ne:ax88790"
      "ne_dl10022_card_against_the_host_stack|ne:dl10022"
      "ne_card_pulled_under_pings_detaches|ne:codes|eject"
      "sm_card_against_the_host_stack|sm:upper"
      "sm_91c111_card_against_the_host_stack|sm:c111"
      "em3336_ethernet_against_the_host_stack|em3336:lan"
      "em3336_pulled_under_pings_detaches|em3336:lan|eject"
      "sm_card_pulled_under_pings_detaches|sm:upper|eject")
    string(REPLACE "|" ";" f "${row}")
    list(POP_FRONT f name)
    add_test(NAME pcmcia_board.${name}
      COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/host/card_eth_host_test.py
        $<TARGET_FILE:zorvex-TWINTAIL> ${ZORVEX_USERPROG_DIR}/ephostprog.zorvex.elf
        ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh ${f})
    set_tests_properties(pcmcia_board.${name} PROPERTIES
      SKIP_RETURN_CODE 77 TIMEOUT 400)
  endforeach()
endif()

# The Xircom CE driver on the chip's model.
zorvex_ktest(xi_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/xi_test.cc
    ${CMAKE_SOURCE_DIR}/tests/net/net_env.cc
  LIBS dev_xi dev_mii_phys dev_mii net_if kern_uipc kern_autoconf devsw_none libprop
    proc_env kern_proc secmodel thread_env kern_thread kern_mem mem_km_fixture sync_env
    kern_sync arch_arm kern_prf
  HOST ${CMAKE_CURRENT_LIST_DIR}/host/xircom_ce_chip.cc)
target_link_libraries(xi_test PRIVATE sim_xircom_ce)

# Xircom cards: the parent reads the identifier and attaches xi with the
# card's station address.
if(TARGET zorvex-TWINTAIL)
  add_test(NAME pcmcia_board.xi_cards_attach_below_xirc_with_their_address
    COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/host/xi_pcmcia_board_test.py
      $<TARGET_FILE:zorvex-TWINTAIL>)
  set_tests_properties(pcmcia_board.xi_cards_attach_below_xirc_with_their_address
    PROPERTIES TIMEOUT 300)
endif()

# The Xircom parent's claim of the controller's space.
zorvex_ktest(xirc_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/xirc_test.cc
  LIBS dev_xirc_space dev_pcmcia devsw_none tsup_proc kern_proc secmodel kern_autoconf libprop
    thread_env kern_thread kern_mem mem_km_fixture sync_env kern_sync arch_arm kern_prf)
