# 16-byte /dev/urandom reads on the booted board (zorvex-DE2120-wd0e with a
# root image whose init is the benchmark program) against the same program
# under qemu-arm reading the host's /dev/urandom. A script in the benchmark
# directory, as bench.sh runs every executable there.
include(${CMAKE_SOURCE_DIR}/tests/userprog/userprog.cmake)
set(ZORVEX_BENCH_RND_DIR ${CMAKE_CURRENT_LIST_DIR})
function(zorvex_bench_rnd)
  if(NOT (ZORVEX_ARM_CC AND ZORVEX_QEMU_ARM AND TARGET zorvex-DE2120-wd0e))
    return()
  endif()
  set(b ${ZORVEX_BENCH_RND_DIR})
  zorvex_userprog(urandomloop ARM ${b}/urandom_loop.c ${b}/urandom_sys.S)
  zorvex_bench_script(bench_rnd_urandom
    "${b}/urandom_bench.py $<TARGET_FILE:zorvex-DE2120-wd0e> ${ZORVEX_USERPROG_DIR}/urandomloop.zorvex.elf ${ZORVEX_USERPROG_DIR}/urandomloop.linux.elf ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh ${ZORVEX_QEMU_ARM} \"$@\"")
endfunction()
cmake_language(DEFER CALL zorvex_bench_rnd)
