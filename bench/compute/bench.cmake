# User-mode computation on the booted board (zorvex-DE2120-wd0e with a
# root image whose init is the benchmark program) against the same
# program under qemu-arm.
include(${CMAKE_SOURCE_DIR}/tests/userprog/userprog.cmake)
set(ZORVEX_BENCH_COMPUTE_DIR ${CMAKE_CURRENT_LIST_DIR})
function(zorvex_bench_compute)
  if(NOT (ZORVEX_ARM_CC AND ZORVEX_QEMU_ARM AND TARGET zorvex-DE2120-wd0e))
    return()
  endif()
  set(b ${ZORVEX_BENCH_COMPUTE_DIR})
  zorvex_userprog(computebench ARM ${b}/mixed.c ${b}/mixed_sys.S)
  zorvex_bench_script(bench_compute_boot
    "${b}/compute_bench.py $<TARGET_FILE:zorvex-DE2120-wd0e> ${ZORVEX_USERPROG_DIR}/computebench.zorvex.elf ${ZORVEX_USERPROG_DIR}/computebench.linux.elf ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh ${ZORVEX_QEMU_ARM} \"$@\"")
endfunction()
cmake_language(DEFER CALL zorvex_bench_compute)
