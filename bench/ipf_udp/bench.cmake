# UDP packets a second the booted DE2120 forwards from one namespace to
# another through the IP filter (root needed): the filter stopped, 1,000
# rules the packets do not match before a pass, in one run.
include(${CMAKE_SOURCE_DIR}/tests/userprog/userprog.cmake)
set(ZORVEX_BENCH_IPF_UDP_DIR ${CMAKE_CURRENT_LIST_DIR})
function(zorvex_bench_ipf_udp)
  if(NOT (ZORVEX_ARM_CC AND ZORVEX_ROOT_IMAGE AND TARGET zorvex-DE2120-wd0e))
    return()
  endif()
  if(NOT TARGET userprog_ipfmatrixprog)
    zorvex_userprog(ipfmatrixprog ARM ${PROJECT_SOURCE_DIR}/tests/userprog/ipf_matrix_prog.c
      ${PROJECT_SOURCE_DIR}/tests/netinet/inet_sys.S)
  endif()
  zorvex_bench_script(bench_ipf_udp
    "${ZORVEX_BENCH_IPF_UDP_DIR}/ipf_udp_bench.py $<TARGET_FILE:zorvex-DE2120-wd0e> ${ZORVEX_USERPROG_DIR}/ipfmatrixprog.zorvex.elf ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh \"$@\"")
endfunction()
cmake_language(DEFER CALL zorvex_bench_ipf_udp)
