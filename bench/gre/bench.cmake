# UDP echo round trips between an ARM program on the booted board and a
# host echo service through gre0 (a relay and a tun as the host's tunnel
# end), against host-to-host round trips over a veth pair, in network
# namespaces of the script's own (root only).
include(${CMAKE_SOURCE_DIR}/tests/userprog/userprog.cmake)
set(ZORVEX_BENCH_GRE_DIR ${CMAKE_CURRENT_LIST_DIR})
function(zorvex_bench_gre)
  if(NOT (ZORVEX_ARM_CC AND TARGET zorvex-DE2120-wd0e))
    return()
  endif()
  set(b ${ZORVEX_BENCH_GRE_DIR})
  zorvex_userprog(greechobench ARM ${b}/gre_echo.c ${PROJECT_SOURCE_DIR}/tests/netinet/inet_sys.S)
  zorvex_bench_script(bench_gre_udp_echo
    "${b}/gre_echo_bench.py $<TARGET_FILE:zorvex-DE2120-wd0e> ${ZORVEX_USERPROG_DIR}/greechobench.zorvex.elf ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh \"$@\"")
endfunction()
cmake_language(DEFER CALL zorvex_bench_gre)
