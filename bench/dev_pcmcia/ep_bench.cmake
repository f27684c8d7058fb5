# TCP from the host into an ARM sink over an EtherLink III card in the
# TWINTAIL's socket against the board's own ne0, each with a host TAP as
# its cable (root needed).
include(${CMAKE_SOURCE_DIR}/tests/userprog/userprog.cmake)
set(ZORVEX_BENCH_EP_DIR ${CMAKE_CURRENT_LIST_DIR})
function(zorvex_bench_ep_tcp)
  if(NOT (ZORVEX_ARM_CC AND TARGET zorvex-TWINTAIL))
    return()
  endif()
  set(g ${PROJECT_SOURCE_DIR}/bench/gbe)
  # MIB as ep_bench.py has it.
  zorvex_userprog(epsink ARM ${g}/sink.c ${PROJECT_SOURCE_DIR}/tests/netinet/tcp_sys.S
    DEFINES MIB=4 SINK_ELINK3=1)
  zorvex_userprog(neepsink ARM ${g}/sink.c ${PROJECT_SOURCE_DIR}/tests/netinet/tcp_sys.S
    DEFINES MIB=4 SINK_NE=1)
  zorvex_bench_script(bench_ep_tcp
    "${ZORVEX_BENCH_EP_DIR}/ep_bench.py $<TARGET_FILE:zorvex-TWINTAIL> ${ZORVEX_USERPROG_DIR}/epsink.zorvex.elf ${ZORVEX_USERPROG_DIR}/neepsink.zorvex.elf ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh \"$@\"")
endfunction()
cmake_language(DEFER CALL zorvex_bench_ep_tcp)
