# stat per second on a puffs mount (an ARM server without time-to-live)
# against tmpfs, on the booted board in the same run.
include(${CMAKE_SOURCE_DIR}/tests/userprog/userprog.cmake)
set(ZORVEX_BENCH_PUFFS_DIR ${CMAKE_CURRENT_LIST_DIR})
function(zorvex_bench_puffs)
  if(NOT (ZORVEX_ARM_CC AND TARGET zorvex-DE2120-wd0e))
    return()
  endif()
  set(b ${ZORVEX_BENCH_PUFFS_DIR})
  set(rounds 40000)
  zorvex_userprog(puffsbench ARM ${PROJECT_SOURCE_DIR}/tests/userprog/puffs_prog.c
    DEFINES PUFFS_BENCH=${rounds})
  zorvex_bench_script(bench_puffs_stat_boot
    "${b}/puffs_bench.py $<TARGET_FILE:zorvex-DE2120-wd0e> ${ZORVEX_USERPROG_DIR}/puffsbench.zorvex.elf ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh ${rounds} \"$@\"")
endfunction()
cmake_language(DEFER CALL zorvex_bench_puffs)
