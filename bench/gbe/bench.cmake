# TCP bulk throughput from the host into an ARM sink on mvgbe0 and from it
# back to the host, over the model and a host TAP (in a network namespace
# the script makes; root needed), against the host's own TCP over a veth
# pair in the same run.
include(${CMAKE_SOURCE_DIR}/tests/userprog/userprog.cmake)
set(ZORVEX_BENCH_GBE_DIR ${CMAKE_CURRENT_LIST_DIR})
function(zorvex_bench_gbe)
  if(NOT (ZORVEX_ARM_CC AND TARGET zorvex-DE2120-wd0e))
    return()
  endif()
  set(b ${ZORVEX_BENCH_GBE_DIR})
  # MIB as gbe_bench.py has it (JUMBO_MIB for the MTU 9000 sink).
  zorvex_userprog(gbesink ARM ${b}/sink.c ${PROJECT_SOURCE_DIR}/tests/netinet/tcp_sys.S
    DEFINES MIB=128)
  zorvex_userprog(gbesink9000 ARM ${b}/sink.c ${PROJECT_SOURCE_DIR}/tests/netinet/tcp_sys.S
    DEFINES MIB=512 SINK_MTU=9000)
  zorvex_bench_script(bench_gbe_tap
    "${b}/gbe_bench.py $<TARGET_FILE:zorvex-DE2120-wd0e> ${ZORVEX_USERPROG_DIR}/gbesink.zorvex.elf ${ZORVEX_USERPROG_DIR}/gbesink9000.zorvex.elf ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh \"$@\"")
endfunction()
cmake_language(DEFER CALL zorvex_bench_gbe)
