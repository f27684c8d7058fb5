# Sequential reads from HFS+ on the booted board against ext2 on the same
# disk. A script in the benchmark directory, as bench.sh runs every
# executable there.
include(${CMAKE_SOURCE_DIR}/tests/userprog/userprog.cmake)
set(ZORVEX_BENCH_HFS_DIR ${CMAKE_CURRENT_LIST_DIR})
function(zorvex_bench_hfs)
  if(NOT (ZORVEX_ARM_CC AND TARGET zorvex-DE2120-wd0e))
    return()
  endif()
  set(b ${ZORVEX_BENCH_HFS_DIR})
  zorvex_userprog(hfsbench ARM ${b}/hfs_read.c)
  zorvex_bench_script(bench_hfs_boot
    "${b}/hfs_bench.py $<TARGET_FILE:zorvex-DE2120-wd0e> ${ZORVEX_USERPROG_DIR}/hfsbench.zorvex.elf ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh ${b}/mkbench.py 768 \"$@\"")
endfunction()
cmake_language(DEFER CALL zorvex_bench_hfs)
