# TCP bulk throughput from the host into an ARM sink on axe0 (the AX88772
# model at high speed, its cable a host TAP) against the same transfer into
# the same sink on mvgbe0 in the same run (root needed).
include(${CMAKE_SOURCE_DIR}/tests/userprog/userprog.cmake)
set(ZORVEX_BENCH_UETH_DIR ${CMAKE_CURRENT_LIST_DIR})
function(zorvex_bench_ueth)
  if(NOT (ZORVEX_ARM_CC AND TARGET zorvex-DE2120-wd0e))
    return()
  endif()
  set(g ${PROJECT_SOURCE_DIR}/bench/gbe)
  zorvex_userprog(uethsink ARM ${g}/sink.c ${PROJECT_SOURCE_DIR}/tests/netinet/tcp_sys.S
    DEFINES MIB=96 SINK_AXE=1)
  zorvex_userprog(uethgbesink ARM ${g}/sink.c ${PROJECT_SOURCE_DIR}/tests/netinet/tcp_sys.S
    DEFINES MIB=96)
  zorvex_bench_script(bench_ueth_axe
    "${ZORVEX_BENCH_UETH_DIR}/ueth_bench.py $<TARGET_FILE:zorvex-DE2120-wd0e> ${ZORVEX_USERPROG_DIR}/uethsink.zorvex.elf ${ZORVEX_USERPROG_DIR}/uethgbesink.zorvex.elf ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh \"$@\"")
endfunction()
cmake_language(DEFER CALL zorvex_bench_ueth)
