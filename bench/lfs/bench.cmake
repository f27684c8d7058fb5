# LFS against FFS on the booted board's second disk in the same run: a
# sequential write and many small files. A script in the benchmark
# directory, as bench.sh runs every executable there.
include(${CMAKE_SOURCE_DIR}/tests/userprog/userprog.cmake)
set(ZORVEX_BENCH_LFS_DIR ${CMAKE_CURRENT_LIST_DIR})
function(zorvex_bench_lfs)
  if(NOT (ZORVEX_ARM_CC AND TARGET zorvex-DE2120-wd0e))
    return()
  endif()
  set(b ${ZORVEX_BENCH_LFS_DIR})
  set(mib 432)
  set(files 12000)
  set(syncs 4000)
  zorvex_userprog(lfsbench ARM ${b}/lfs_bench.c DEFINES DISK_MIB=${mib} FILES=${files}
    SYNCS=${syncs})
  zorvex_bench_script(bench_lfs
    "${b}/lfs_bench.py $<TARGET_FILE:zorvex-DE2120-wd0e> ${ZORVEX_USERPROG_DIR}/lfsbench.zorvex.elf ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh ${PROJECT_SOURCE_DIR}/tests/ufs/lfs/host ${PROJECT_SOURCE_DIR}/tests/ufs/ffs/mkffs.py ${mib} ${files} ${syncs}")
endfunction()
cmake_language(DEFER CALL zorvex_bench_lfs)
