# Writes through the encrypted and vnode disks on the booted board
# (zorvex-DE2120-wd0e with a second disk) against the raw disk and the
# vnode disk's other mode in the same run. A script in the benchmark
# directory, as bench.sh runs every executable there.
include(${CMAKE_SOURCE_DIR}/tests/userprog/userprog.cmake)
set(ZORVEX_BENCH_STACKDISK_DIR ${CMAKE_CURRENT_LIST_DIR})
function(zorvex_bench_stackdisk)
  if(NOT (ZORVEX_ARM_CC AND TARGET zorvex-DE2120-wd0e))
    return()
  endif()
  set(b ${ZORVEX_BENCH_STACKDISK_DIR})
  set(mib 512)
  zorvex_userprog(stackdiskbench ARM ${b}/stackdisk_bench.c DEFINES DISK_MIB=${mib})
  zorvex_bench_script(bench_stackdisk
    "${b}/stackdisk_bench.py $<TARGET_FILE:zorvex-DE2120-wd0e> ${ZORVEX_USERPROG_DIR}/stackdiskbench.zorvex.elf ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh ${mib}")
endfunction()
cmake_language(DEFER CALL zorvex_bench_stackdisk)
