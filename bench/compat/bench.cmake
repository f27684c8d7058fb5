# Old stat and gettimeofday rows against the current ones, from one ARM
# program on the booted board. A script in the benchmark directory, as
# bench.sh runs every executable there.
include(${CMAKE_SOURCE_DIR}/tests/userprog/userprog.cmake)
set(ZORVEX_BENCH_COMPAT_DIR ${CMAKE_CURRENT_LIST_DIR})
function(zorvex_bench_compat)
  if(NOT (ZORVEX_ARM_CC AND TARGET zorvex-DE2120-wd0e))
    return()
  endif()
  set(b ${ZORVEX_BENCH_COMPAT_DIR})
  set(calls 3000000)
  zorvex_userprog(compatbench ARM ${b}/compat_bench_prog.c ${b}/compat_bench_sys.S
    DEFINES CALLS=${calls})
  zorvex_bench_script(bench_compat_old_rows
    "${b}/compat_bench.py $<TARGET_FILE:zorvex-DE2120-wd0e> ${ZORVEX_USERPROG_DIR}/compatbench.zorvex.elf ${CMAKE_SOURCE_DIR}/tests/ufs/ffs/mkffs.py ${calls}")
endfunction()
cmake_language(DEFER CALL zorvex_bench_compat)
