# Ping round trips per second from the host to mvgbe0 over the gigabit
# model and a host TAP (in a network namespace the script makes; root
# needed): a flood over IPv6 to its link-local address against the same
# flood over IPv4, in the same run.
include(${CMAKE_SOURCE_DIR}/tests/userprog/userprog.cmake)
set(ZORVEX_BENCH_PING6_DIR ${CMAKE_CURRENT_LIST_DIR})
function(zorvex_bench_ping6)
  if(NOT (ZORVEX_ARM_CC AND TARGET zorvex-DE2120-wd0e))
    return()
  endif()
  set(b ${ZORVEX_BENCH_PING6_DIR})
  zorvex_userprog(ping6target ARM ${b}/ping_target.c ${PROJECT_SOURCE_DIR}/tests/netinet/inet_sys.S)
  zorvex_bench_script(bench_ping6_tap
    "${b}/ping6_bench.py $<TARGET_FILE:zorvex-DE2120-wd0e> ${ZORVEX_USERPROG_DIR}/ping6target.zorvex.elf ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh \"$@\"")
endfunction()
cmake_language(DEFER CALL zorvex_bench_ping6)
