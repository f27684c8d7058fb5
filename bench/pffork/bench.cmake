# Page faults and forks of a user program on the booted IXM1200 (its root
# question answered "wd0e") against the DE2120 (zorvex-DE2120-wd0e), the
# same ARMv4 program as /sbin/init on both boards' root disk. A script in
# the benchmark directory, as bench.sh runs every executable there.
include(${CMAKE_SOURCE_DIR}/tests/userprog/userprog.cmake)
set(ZORVEX_BENCH_PFFORK_DIR ${CMAKE_CURRENT_LIST_DIR})
function(zorvex_bench_pffork)
  if(NOT (ZORVEX_ARM_CC AND TARGET zorvex-IXM1200 AND TARGET zorvex-DE2120-wd0e))
    return()
  endif()
  set(b ${ZORVEX_BENCH_PFFORK_DIR})
  zorvex_userprog(pffork LEVEL v4 ARM ${b}/pffork.c ${PROJECT_SOURCE_DIR}/bench/switch/switch_sys.S
    ${PROJECT_SOURCE_DIR}/tests/userprog/mmap_asm.S)
  zorvex_bench_script(bench_pffork_boot
    "${b}/pffork_bench.py $<TARGET_FILE:zorvex-IXM1200> $<TARGET_FILE:zorvex-DE2120-wd0e> ${ZORVEX_USERPROG_DIR}/pffork.zorvex.elf ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh \"$@\"")
endfunction()
cmake_language(DEFER CALL zorvex_bench_pffork)
