# TCP bulk throughput from the host into an ARM sink over the HDL-G's wm0
# against the DE2120's mvgbe0, each with a host TAP as its cable (root
# needed).
include(${CMAKE_SOURCE_DIR}/tests/userprog/userprog.cmake)
set(ZORVEX_BENCH_WM_DIR ${CMAKE_CURRENT_LIST_DIR})
function(zorvex_bench_wm_tcp)
  if(NOT (ZORVEX_ARM_CC AND TARGET zorvex-HDL_G-wd0a AND TARGET zorvex-DE2120-wd0e))
    return()
  endif()
  set(g ${PROJECT_SOURCE_DIR}/bench/gbe)
  # MIB as wm_tcp_bench.py has it.
  zorvex_userprog(wmsink ARM ${g}/sink.c ${PROJECT_SOURCE_DIR}/tests/netinet/tcp_sys.S
    DEFINES MIB=64 SINK_WM=1)
  zorvex_userprog(mvgbesink ARM ${g}/sink.c ${PROJECT_SOURCE_DIR}/tests/netinet/tcp_sys.S
    DEFINES MIB=64)
  zorvex_bench_script(bench_wm_tcp
    "${ZORVEX_BENCH_WM_DIR}/wm_tcp_bench.py $<TARGET_FILE:zorvex-HDL_G-wd0a> ${ZORVEX_USERPROG_DIR}/wmsink.zorvex.elf $<TARGET_FILE:zorvex-DE2120-wd0e> ${ZORVEX_USERPROG_DIR}/mvgbesink.zorvex.elf ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh \"$@\"")
endfunction()
cmake_language(DEFER CALL zorvex_bench_wm_tcp)
