# Sequential reads from an NTFS volume on the booted board's second
# disk against an ext2 volume on the same disk in the same run. A script
# in the benchmark directory, as bench.sh runs every executable there.
include(${CMAKE_SOURCE_DIR}/tests/userprog/userprog.cmake)
set(ZORVEX_BENCH_NTFS_DIR ${CMAKE_CURRENT_LIST_DIR})
function(zorvex_bench_ntfs)
  if(NOT (ZORVEX_ARM_CC AND TARGET zorvex-DE2120-wd0e))
    return()
  endif()
  set(b ${ZORVEX_BENCH_NTFS_DIR})
  set(mib 768)
  zorvex_userprog(ntfsbench ARM ${b}/ntfs_bench.c DEFINES DISK_MIB=${mib})
  zorvex_bench_script(bench_ntfs
    "${b}/ntfs_bench.py $<TARGET_FILE:zorvex-DE2120-wd0e> ${ZORVEX_USERPROG_DIR}/ntfsbench.zorvex.elf ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh ${mib}")
endfunction()
cmake_language(DEFER CALL zorvex_bench_ntfs)
