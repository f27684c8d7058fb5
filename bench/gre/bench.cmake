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
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/bench/bench_gre_udp_echo
    CONTENT "#!/bin/sh\nexec python3 ${b}/gre_echo_bench.py $<TARGET_FILE:zorvex-DE2120-wd0e> ${ZORVEX_USERPROG_DIR}/greechobench.zorvex.elf ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh \"$@\"\n"
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endfunction()
cmake_language(DEFER CALL zorvex_bench_gre)
