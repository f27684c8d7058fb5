# The USB Ethernet adapter models against the host's stack over a TAP in a
# namespace of the test's own: an ARM program with ping, UDP, multicast and
# TCP from the host, one entry per model.
include(${CMAKE_SOURCE_DIR}/tests/userprog/userprog.cmake)
function(zorvex_ueth_host_tests)
  set(d ${CMAKE_SOURCE_DIR}/tests/dev/usb)
  if(TARGET zorvex-DE2120-wd0e)
    add_test(NAME ueth_board.adapters_attach_and_name_their_addresses
      COMMAND python3 ${d}/host/ueth_boot_test.py ${CMAKE_BINARY_DIR})
  endif()
  if(NOT (ZORVEX_ARM_CC AND TARGET zorvex-DE2120-wd0e))
    return()
  endif()
  zorvex_userprog(uethhostprog ARM ${d}/ueth_host_prog.c ${d}/ueth_sys.S
    ${CMAKE_SOURCE_DIR}/tests/netinet/tcp_sys.S)
  foreach(row
      "cdce_against_the_host_stack|cdce|cdce0: address 02:00:5a:0e:00:01"
      "cdce_crc_framing_against_the_host_stack|cdce:crc|cdce0: address 02:00:5a:0e:00:01"
      "cdce_one_interface_against_the_host_stack|cdce:nounion:mac=0a1b2c3d4e5f|cdce0: address 0a:1b:2c:3d:4e:5f"
      "cdce_receive_stalls_back_off_boundedly|cdce:rxstall=120|cdce0: address 02:00:5a:0e:00:01"
      "axe_against_the_host_stack|axe|axe0: Ethernet address 02:00:5a:0e:00:02"
      "udav_against_the_host_stack|udav|udav0: Ethernet address 02:00:5a:0e:00:03"
      "udav_unplugged_during_a_running_phy_read_detaches|udav:pullphy=120|udav0: Ethernet address 02:00:5a:0e:00:03"
      # Unplugged while running, the receive transfer waiting: each
      # detaches without a request to the gone chip holding it.
      "url_unplugged_while_running_detaches|url:pulltx=3|url0: Ethernet address 02:00:5a:0e:00:04"
      "aue_unplugged_while_running_detaches|aue:pulltx=3|aue0: Ethernet address 02:00:5a:0e:00:08"
      "cue_unplugged_while_running_detaches|cue:pulltx=3|cue0: Ethernet address 02:00:5a:0e:00:05"
      "kue_unplugged_while_running_detaches|kue:warm:pulltx=3|kue0: Ethernet address 02:00:5a:0e:00:06"
      "usmsc_unplugged_while_running_detaches|usmsc:pulltx=3|usmsc0:  Ethernet address 02:00:5a:0e:00:07"
      "axe_unplugged_while_running_detaches|axe:pulltx=3|axe0: Ethernet address 02:00:5a:0e:00:02"
      "url_against_the_host_stack|url|url0: Ethernet address 02:00:5a:0e:00:04"
      "cue_against_the_host_stack|cue|cue0: Ethernet address 02:00:5a:0e:00:05"
      "kue_against_the_host_stack|kue|kue0: Ethernet address 02:00:5a:0e:00:06"
      "kue_short_filter_list_goes_all_multicast|kue:warm:mcast=1|kue0: Ethernet address 02:00:5a:0e:00:06"
      "usmsc_against_the_host_stack|usmsc|usmsc0:  Ethernet address 02:00:5a:0e:00:07"
      "usmsc_sends_nothing_without_a_10_or_100_link|usmsc:gig|usmsc0:  Ethernet address 02:00:5a:0e:00:07"
      "aue_against_the_host_stack|aue|aue0: Ethernet address 02:00:5a:0e:00:08"
      "urndis_against_the_host_stack|urndis|urndis0: address 02:00:5a:0e:00:09"
      "upl_against_the_host_stack_over_a_tun|upl|upl0: Zorvex PL2302, rev 2.00/1.00, addr 2"
      # Crafted receive transfers through the drivers' own receive paths,
      # and collisions the Pegasus's interrupt pipe reports.
      "aue_eight_byte_transfer_is_an_input_error|aue:rxcraft=0000000000000000|aue0: Ethernet address 02:00:5a:0e:00:08|ierrors>=1"
      "aue_collisions_from_the_interrupt_pipe|aue:collide|aue0: Ethernet address 02:00:5a:0e:00:08|collisions>=1|oerrors>=1"
      "url_trailer_without_its_valid_bit_is_an_input_error|url:rxcraft=00000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000040000000|url0: Ethernet address 02:00:5a:0e:00:04|ierrors>=1"
      "cue_thirteen_byte_frame_is_an_input_error|cue:rxcraft=0d0000000000000000000000000000|cue0: Ethernet address 02:00:5a:0e:00:05|ierrors>=1"
      "urndis_refuses_a_wrong_type_and_a_short_frame|urndis:rxcraft=020000003c00000024000000100000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000:rxcraft=0100000039000000240000000d0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000|urndis0: address 02:00:5a:0e:00:09|urndis0: urndis_decap invalid type 0x2 != 0x1|urndis0: urndis_decap invalid ethernet size 13 < 14|ierrors>=1")
    string(REPLACE "|" ";" f "${row}")
    list(GET f 0 name)
    list(GET f 1 spec)
    list(GET f 2 line)
    set(expect "")
    list(LENGTH f n)
    if(n GREATER 3)
      list(SUBLIST f 3 -1 expect)
    endif()
    zorvex_peer_test(ueth_host.${name}
      python3 ${d}/host/ueth_host_test.py $<TARGET_FILE:zorvex-DE2120-wd0e>
        ${ZORVEX_USERPROG_DIR}/uethhostprog.zorvex.elf ${CMAKE_SOURCE_DIR}/tests/ufs/ffs/mkffs.py
        ${spec} ${line} ${expect})
    set_tests_properties(ueth_host.${name} PROPERTIES
      SKIP_RETURN_CODE 77 TIMEOUT 400)
  endforeach()
endfunction()
cmake_language(DEFER CALL zorvex_ueth_host_tests)
