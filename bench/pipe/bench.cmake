# Pipe throughput and poll over many idle pipes on the booted board
# (zorvex-DE2120-wd0e with a root image whose init is the benchmark
# program), against the same program under qemu-arm. A script in the
# benchmark directory, as bench.sh runs every executable there.
include(${CMAKE_SOURCE_DIR}/tests/userprog/userprog.cmake)
set(ZORVEX_BENCH_PIPE_DIR ${CMAKE_CURRENT_LIST_DIR})
function(zorvex_bench_pipe)
  if(NOT (ZORVEX_ARM_CC AND ZORVEX_QEMU_ARM AND TARGET zorvex-DE2120-wd0e))
    return()
  endif()
  set(b ${ZORVEX_BENCH_PIPE_DIR})
  zorvex_userprog(pipebench ARM ${b}/pipe.c ${b}/pipe_sys.S)
  zorvex_bench_script(bench_pipe_boot
    "${b}/pipe_bench.py $<TARGET_FILE:zorvex-DE2120-wd0e> ${ZORVEX_USERPROG_DIR}/pipebench.zorvex.elf ${ZORVEX_USERPROG_DIR}/pipebench.linux.elf ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh ${ZORVEX_QEMU_ARM} \"$@\"")
endfunction()
cmake_language(DEFER CALL zorvex_bench_pipe)
