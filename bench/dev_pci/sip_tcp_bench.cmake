# TCP bulk throughput from the host into an ARM sink over the SMDK2800's
# sip0 (the SiS 900 card model) and gsip0 (the DP83820 card model)
# and the DE2120's mvgbe0, each with a host TAP as its cable, against the host
# over a veth pair in the same run (root needed).
include(${CMAKE_SOURCE_DIR}/tests/userprog/userprog.cmake)
set(ZORVEX_BENCH_SIP_DIR ${CMAKE_CURRENT_LIST_DIR})
function(zorvex_bench_sip_tcp)
  if(NOT (ZORVEX_ARM_CC AND TARGET zorvex-SMDK2800 AND TARGET zorvex-SMDK2800_GSIP
      AND TARGET zorvex-DE2120-wd0e))
    return()
  endif()
  set(g ${PROJECT_SOURCE_DIR}/bench/gbe)
  # MIB as sip_tcp_bench.py has it; the ARM920T is an ARMv4T core.
  zorvex_userprog(sipsink LEVEL v4t ARM ${g}/sink.c ${PROJECT_SOURCE_DIR}/tests/netinet/tcp_sys.S
    DEFINES MIB=256 SINK_SIP=1)
  zorvex_userprog(gsipsink LEVEL v4t ARM ${g}/sink.c ${PROJECT_SOURCE_DIR}/tests/netinet/tcp_sys.S
    DEFINES MIB=256 SINK_GSIP=1)
  zorvex_userprog(sipmvsink ARM ${g}/sink.c ${PROJECT_SOURCE_DIR}/tests/netinet/tcp_sys.S
    DEFINES MIB=256)
  zorvex_bench_script(bench_sip_tcp
    "${ZORVEX_BENCH_SIP_DIR}/sip_tcp_bench.py $<TARGET_FILE:zorvex-SMDK2800> ${ZORVEX_USERPROG_DIR}/sipsink.zorvex.elf $<TARGET_FILE:zorvex-SMDK2800_GSIP> ${ZORVEX_USERPROG_DIR}/gsipsink.zorvex.elf $<TARGET_FILE:zorvex-DE2120-wd0e> ${ZORVEX_USERPROG_DIR}/sipmvsink.zorvex.elf ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh \"$@\"")
endfunction()
cmake_language(DEFER CALL zorvex_bench_sip_tcp)
