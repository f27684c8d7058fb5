# UDP forwarded through pf on the booted DE2120 between mvgbe0's two
# subnets (its TAP bridged with the script's namespace, A, and a veth to
# a namespace behind the board, B; root needed): packets per second with pf stopped, over 1,000
# non-matching rules ordered for the skip steps, and over the same rules
# shuffled, in one run.
include(${CMAKE_SOURCE_DIR}/tests/userprog/userprog.cmake)
set(ZORVEX_BENCH_PF_UDP_DIR ${CMAKE_CURRENT_LIST_DIR})
function(zorvex_bench_pf_udp)
  if(NOT (ZORVEX_ARM_CC AND ZORVEX_ROOT_IMAGE AND TARGET zorvex-DE2120_PF-wd0e))
    return()
  endif()
  zorvex_userprog(pfudpbench ARM ${ZORVEX_BENCH_PF_UDP_DIR}/pf_udp.c
    ${PROJECT_SOURCE_DIR}/tests/userprog/pf_tcp_sys.S)
  zorvex_bench_script(bench_pf_udp
    "${ZORVEX_BENCH_PF_UDP_DIR}/pf_udp_bench.py $<TARGET_FILE:zorvex-DE2120_PF-wd0e> ${ZORVEX_USERPROG_DIR}/pfudpbench.zorvex.elf ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh \"$@\"")
endfunction()
cmake_language(DEFER CALL zorvex_bench_pf_udp)
