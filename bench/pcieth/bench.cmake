# TCP bulk throughput from the host into an ARM sink over the GEMINI's PCI
# Ethernet card models (the RTL8139's rtk0, the RTL8169's re0, the
# EtherLink XL's ex0), each with
# a host TAP as its cable, against the host's own TCP over a veth pair in
# the same run (root needed).
include(${CMAKE_SOURCE_DIR}/tests/userprog/userprog.cmake)
set(ZORVEX_BENCH_PCIETH_DIR ${CMAKE_CURRENT_LIST_DIR})
function(zorvex_bench_pcieth)
  if(NOT (ZORVEX_ARM_CC AND TARGET zorvex-GEMINI))
    return()
  endif()
  set(g ${PROJECT_SOURCE_DIR}/bench/gbe)
  # MIB as pcieth_bench.py has it; the FA526 is an ARMv4 core.
  zorvex_userprog(rtksink LEVEL v4 ARM ${g}/sink.c ${PROJECT_SOURCE_DIR}/tests/netinet/tcp_sys.S
    DEFINES MIB=128 SINK_RTK=1)
  zorvex_userprog(resink LEVEL v4 ARM ${g}/sink.c ${PROJECT_SOURCE_DIR}/tests/netinet/tcp_sys.S
    DEFINES MIB=128 SINK_RE=1)
  zorvex_userprog(exsink LEVEL v4 ARM ${g}/sink.c ${PROJECT_SOURCE_DIR}/tests/netinet/tcp_sys.S
    DEFINES MIB=128 SINK_EX=1)
  zorvex_bench_script(bench_pcieth_tap
    "${ZORVEX_BENCH_PCIETH_DIR}/pcieth_bench.py $<TARGET_FILE:zorvex-GEMINI> ${ZORVEX_USERPROG_DIR}/rtksink.zorvex.elf ${ZORVEX_USERPROG_DIR}/resink.zorvex.elf ${ZORVEX_USERPROG_DIR}/exsink.zorvex.elf ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh \"$@\"")
endfunction()
cmake_language(DEFER CALL zorvex_bench_pcieth)
