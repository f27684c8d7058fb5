# Sequential write and read of a file on a FAT32 volume (32 KiB clusters)
# on the booted board's second disk against an ext2 volume on the same
# disk in the same run. A script in the benchmark directory, as bench.sh
# runs every executable there.
include(${CMAKE_SOURCE_DIR}/tests/userprog/userprog.cmake)
set(ZORVEX_BENCH_MSDOSFS_DIR ${CMAKE_CURRENT_LIST_DIR})
function(zorvex_bench_msdosfs)
  if(NOT (ZORVEX_ARM_CC AND TARGET zorvex-DE2120-wd0e))
    return()
  endif()
  set(b ${ZORVEX_BENCH_MSDOSFS_DIR})
  # 1 GiB: ext2 reads 512 MiB back in under the shortest phase a figure
  # may rest on.
  set(mib 1024)
  zorvex_userprog(fatbench ARM ${b}/msdosfs_bench.c DEFINES DISK_MIB=${mib})
  zorvex_bench_script(bench_msdosfs
    "${b}/msdosfs_bench.py $<TARGET_FILE:zorvex-DE2120-wd0e> ${ZORVEX_USERPROG_DIR}/fatbench.zorvex.elf ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh ${mib}")
endfunction()
cmake_language(DEFER CALL zorvex_bench_msdosfs)
