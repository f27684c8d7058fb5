# TCP through the IP filter on the booted DE2120, forwarding between the
# two subnets of mvgbe0 (a bridge of this script's namespace and a
# namespace behind the board; root needed): A to B through a keep-state
# map rule with 1,000 live states, against the filter off, in one run.
include(${CMAKE_SOURCE_DIR}/tests/userprog/userprog.cmake)
set(ZORVEX_BENCH_IPF_TCP_DIR ${CMAKE_CURRENT_LIST_DIR})
function(zorvex_bench_ipf_tcp)
  if(NOT (ZORVEX_ARM_CC AND ZORVEX_ROOT_IMAGE AND TARGET userprog_ipfstateprog))
    return()
  endif()
  zorvex_bench_script(bench_ipf_tcp
    "${ZORVEX_BENCH_IPF_TCP_DIR}/ipf_tcp_bench.py ${CMAKE_BINARY_DIR} ${ZORVEX_USERPROG_DIR}/ipfstateprog.zorvex.elf ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh \"$@\"")
endfunction()
cmake_language(DEFER CALL zorvex_bench_ipf_tcp)
