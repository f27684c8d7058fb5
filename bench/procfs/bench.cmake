# A ps-like listing through procfs against kern.proc2 on the booted board.
include(${CMAKE_SOURCE_DIR}/tests/userprog/userprog.cmake)
set(ZORVEX_BENCH_PROCFS_DIR ${CMAKE_CURRENT_LIST_DIR})
function(zorvex_bench_procfs)
  if(NOT (ZORVEX_ARM_CC AND TARGET zorvex-DE2120-wd0e))
    return()
  endif()
  set(b ${ZORVEX_BENCH_PROCFS_DIR})
  set(rounds 2400)
  zorvex_userprog(procfsbench ARM ${b}/procfs_bench.c DEFINES ROUNDS=${rounds})
  zorvex_bench_script(bench_procfs_boot
    "${b}/procfs_bench.py $<TARGET_FILE:zorvex-DE2120-wd0e> ${ZORVEX_USERPROG_DIR}/procfsbench.zorvex.elf ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh ${rounds} \"$@\"")
endfunction()
cmake_language(DEFER CALL zorvex_bench_procfs)
