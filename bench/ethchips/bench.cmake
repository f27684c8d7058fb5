# TCP bulk throughput from the host into an ARM sink over the small boards'
# Ethernet models (the TS7200's epe0, the MINI2440's dme0, the SMDK2410's
# cs0), each with a
# host TAP as its cable, against the host's own TCP over a veth pair in
# the same run (root needed).
include(${CMAKE_SOURCE_DIR}/tests/userprog/userprog.cmake)
set(ZORVEX_BENCH_ETHCHIPS_DIR ${CMAKE_CURRENT_LIST_DIR})
function(zorvex_bench_ethchips)
  if(NOT (ZORVEX_ARM_CC AND TARGET zorvex-TS7200-wd0 AND TARGET zorvex-MINI2440
      AND TARGET zorvex-SMDK2410-wd0e))
    return()
  endif()
  set(g ${PROJECT_SOURCE_DIR}/bench/gbe)
  # MIB as ethchips_bench.py has it (EPE_MIB for epe0).
  zorvex_userprog(epesink LEVEL v4t ARM ${g}/sink.c ${PROJECT_SOURCE_DIR}/tests/netinet/tcp_sys.S
    DEFINES MIB=256 SINK_EPE=1)
  zorvex_userprog(dmesink LEVEL v4t ARM ${g}/sink.c ${PROJECT_SOURCE_DIR}/tests/netinet/tcp_sys.S
    DEFINES MIB=128 SINK_DME=1)
  zorvex_userprog(cssink LEVEL v4t ARM ${g}/sink.c ${PROJECT_SOURCE_DIR}/tests/netinet/tcp_sys.S
    DEFINES MIB=128 SINK_CS=1)
  zorvex_bench_script(bench_ethchips_tap
    "${ZORVEX_BENCH_ETHCHIPS_DIR}/ethchips_bench.py $<TARGET_FILE:zorvex-TS7200-wd0> ${ZORVEX_USERPROG_DIR}/epesink.zorvex.elf $<TARGET_FILE:zorvex-MINI2440> ${ZORVEX_USERPROG_DIR}/dmesink.zorvex.elf $<TARGET_FILE:zorvex-SMDK2410-wd0e> ${ZORVEX_USERPROG_DIR}/cssink.zorvex.elf ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh \"$@\"")
endfunction()
cmake_language(DEFER CALL zorvex_bench_ethchips)
