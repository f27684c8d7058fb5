# TCP bulk throughput from the host into an ARM sink over the PXA270
# module's smsh0 (the LAN9118 on the expansion bus) against the DE2120's
# mvgbe0 in the same run, each with a host TAP as its cable (root needed).
include(${CMAKE_SOURCE_DIR}/tests/userprog/userprog.cmake)
set(ZORVEX_BENCH_SMSH_DIR ${CMAKE_CURRENT_LIST_DIR})
function(zorvex_bench_smsh_tcp)
  if(NOT (ZORVEX_ARM_CC AND TARGET zorvex-VOZAVEZ AND TARGET zorvex-DE2120-wd0e))
    return()
  endif()
  set(g ${ZORVEX_BENCH_SMSH_DIR})
  # MIB as smsh_bench.py has it.
  zorvex_userprog(smshgbesink ARM ${g}/sink.c ${PROJECT_SOURCE_DIR}/tests/netinet/tcp_sys.S
    DEFINES MIB=64 SINK_SMSH=1)
  zorvex_userprog(gbesmshsink ARM ${g}/sink.c ${PROJECT_SOURCE_DIR}/tests/netinet/tcp_sys.S
    DEFINES MIB=64)
  zorvex_bench_script(bench_smsh_tcp
    "${g}/smsh_bench.py $<TARGET_FILE:zorvex-VOZAVEZ> ${ZORVEX_USERPROG_DIR}/smshgbesink.zorvex.elf $<TARGET_FILE:zorvex-DE2120-wd0e> ${ZORVEX_USERPROG_DIR}/gbesmshsink.zorvex.elf ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh \"$@\"")
endfunction()
cmake_language(DEFER CALL zorvex_bench_smsh_tcp)
