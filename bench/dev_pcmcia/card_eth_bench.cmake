# TCP from the host into an ARM sink over each NE2000-class card model
# (ne1), each SMC card model (sm0) and each EtherLink III (ep0), MB86960
# (mbe0) and Xircom (xi0) card model but the one its family's own
# benchmark runs, in the TWINTAIL's socket, each against the board's own
# ne0 (booted once for them all, in one driver), each with a host TAP as
# its cable (root needed).
include(${CMAKE_SOURCE_DIR}/tests/userprog/userprog.cmake)
set(ZORVEX_BENCH_CARD_ETH_DIR ${CMAKE_CURRENT_LIST_DIR})
function(zorvex_bench_card_eth_tcp)
  if(NOT (ZORVEX_ARM_CC AND TARGET zorvex-TWINTAIL))
    return()
  endif()
  set(g ${PROJECT_SOURCE_DIR}/bench/gbe)
  # MIB as card_eth_bench.py has it.
  zorvex_userprog(necardsink ARM ${g}/sink.c ${PROJECT_SOURCE_DIR}/tests/netinet/tcp_sys.S
    DEFINES MIB=4 SINK_NE1=1)
  zorvex_userprog(smcardsink ARM ${g}/sink.c ${PROJECT_SOURCE_DIR}/tests/netinet/tcp_sys.S
    DEFINES MIB=4 SINK_SM=1)
  zorvex_userprog(epcardsink ARM ${g}/sink.c ${PROJECT_SOURCE_DIR}/tests/netinet/tcp_sys.S
    DEFINES MIB=4 SINK_ELINK3=1)
  zorvex_userprog(mbecardsink ARM ${g}/sink.c ${PROJECT_SOURCE_DIR}/tests/netinet/tcp_sys.S
    DEFINES MIB=4 SINK_MBE=1)
  zorvex_userprog(xicardsink ARM ${g}/sink.c ${PROJECT_SOURCE_DIR}/tests/netinet/tcp_sys.S
    DEFINES MIB=4 SINK_XI=1)
  zorvex_userprog(necardnesink ARM ${g}/sink.c ${PROJECT_SOURCE_DIR}/tests/netinet/tcp_sys.S
    DEFINES MIB=4 SINK_NE=1)
  # Kind, and the sink of its interface (ne1, sm0, ep0, mbe0 or xi0): one
  # driver for them all, the board's ne0 booted once as every card's peer.
  set(kinds)
  set(sinks)
  foreach(row ne|ne sm|sm ne_dl10019|ne ne_rtl8019|ne ne_ax88190|ne ne_ax88790|ne ne_dl10022|ne
      sm_c111|sm ep_3c562|ep ep_3c574|ep ep_0035|ep ep_003d|ep ep_0556|ep ep_0cf1|ep
      mbe_j182v1|mbe mbe_itcfj182|mbe mbe_r280|mbe mbe_mbh10302|mbe mbe_nid|mbe
      xi_ce0|xi xi_mako|xi xi_dingo|xi)
    string(REPLACE "|" ";" f "${row}")
    list(GET f 0 kind)
    list(GET f 1 sink)
    list(APPEND kinds ${kind})
    list(APPEND sinks ${ZORVEX_USERPROG_DIR}/${sink}cardsink.zorvex.elf)
  endforeach()
  string(REPLACE ";" "," kinds "${kinds}")
  string(REPLACE ";" " " sinks "${sinks}")
  zorvex_bench_script(bench_pcmcia_cards_tcp
    "${ZORVEX_BENCH_CARD_ETH_DIR}/card_eth_bench.py ${kinds} $<TARGET_FILE:zorvex-TWINTAIL> ${ZORVEX_USERPROG_DIR}/necardnesink.zorvex.elf ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh ${sinks} \"$@\"")
endfunction()
cmake_language(DEFER CALL zorvex_bench_card_eth_tcp)
