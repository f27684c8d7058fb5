# TCP through pf on the booted DE2120 between its two ports (mvgbe0 and a
# USB adapter, each on a TAP of a namespace the script makes; root
# needed): A to B through a modulated state under scrub against pf
# stopped, and new connections per second at 10,000 live states against
# an empty table, in one run.
include(${CMAKE_SOURCE_DIR}/tests/userprog/userprog.cmake)
set(ZORVEX_BENCH_PF_TCP_DIR ${CMAKE_CURRENT_LIST_DIR})
function(zorvex_bench_pf_tcp)
  if(NOT (ZORVEX_ARM_CC AND ZORVEX_ROOT_IMAGE AND TARGET zorvex-DE2120_PF-wd0e))
    return()
  endif()
  if(NOT TARGET userprog_pftcpprog)
    zorvex_userprog(pftcpprog ARM ${PROJECT_SOURCE_DIR}/tests/userprog/pf_tcp_prog.c
      ${PROJECT_SOURCE_DIR}/tests/userprog/pf_tcp_sys.S)
  endif()
  zorvex_bench_script(bench_pf_tcp
    "${ZORVEX_BENCH_PF_TCP_DIR}/pf_tcp_bench.py $<TARGET_FILE:zorvex-DE2120_PF-wd0e> ${ZORVEX_USERPROG_DIR}/pftcpprog.zorvex.elf ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh \"$@\"")
endfunction()
cmake_language(DEFER CALL zorvex_bench_pf_tcp)
