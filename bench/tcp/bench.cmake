# TCP bulk throughput over lo0 on the booted board (zorvex-DE2120-wd0e with
# a root image whose init is the benchmark program), with the share of
# header-predicted segments, against the host's own TCP over its loopback
# in the same run. A script in the benchmark directory, as bench.sh runs
# every executable there.
include(${CMAKE_SOURCE_DIR}/tests/userprog/userprog.cmake)
set(ZORVEX_BENCH_TCP_DIR ${CMAKE_CURRENT_LIST_DIR})
function(zorvex_bench_tcp)
  if(NOT (ZORVEX_ARM_CC AND TARGET zorvex-DE2120-wd0e))
    return()
  endif()
  set(b ${ZORVEX_BENCH_TCP_DIR})
  zorvex_userprog(tcpbench ARM ${b}/tcp.c ${PROJECT_SOURCE_DIR}/tests/netinet/tcp_sys.S)
  zorvex_bench_script(bench_tcp_lo0
    "${b}/tcp_bench.py $<TARGET_FILE:zorvex-DE2120-wd0e> ${ZORVEX_USERPROG_DIR}/tcpbench.zorvex.elf ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh \"$@\"")
endfunction()
cmake_language(DEFER CALL zorvex_bench_tcp)
