# Sequential reads, random 4 KiB writes and a full parity rewrite of a
# RAID 5 set over three 64 MiB partitions on the booted board, against one
# wd partition in the same run. A
# script in the benchmark directory, as bench.sh runs every executable.
include(${CMAKE_SOURCE_DIR}/tests/userprog/userprog.cmake)
set(ZORVEX_BENCH_RAIDFRAME_DIR ${CMAKE_CURRENT_LIST_DIR})
function(zorvex_bench_raidframe)
  if(NOT (ZORVEX_ARM_CC AND TARGET zorvex-DE2120-wd0e))
    return()
  endif()
  set(b ${ZORVEX_BENCH_RAIDFRAME_DIR})
  set(mib 192)
  set(writes 8192)
  set(wd_writes 32768)
  zorvex_userprog(raidbench ARM ${b}/raid_bench.c DEFINES BENCH_WRITES=${writes}
    WD_BENCH_WRITES=${wd_writes})
  zorvex_bench_script(bench_raidframe
    "${b}/raid_bench.py $<TARGET_FILE:zorvex-DE2120-wd0e> ${ZORVEX_USERPROG_DIR}/raidbench.zorvex.elf ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh ${mib} ${writes} ${wd_writes}")
endfunction()
cmake_language(DEFER CALL zorvex_bench_raidframe)
