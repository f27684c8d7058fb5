# kern.hostname reads and getpid calls on the booted board (zorvex-DE2120-wd0e
# with a root image whose init is the benchmark program) against the same
# program under qemu-arm. A script in the benchmark directory, as bench.sh
# runs every executable there.
include(${CMAKE_SOURCE_DIR}/tests/userprog/userprog.cmake)
set(ZORVEX_BENCH_SYSCTL_DIR ${CMAKE_CURRENT_LIST_DIR})
function(zorvex_bench_sysctl)
  if(NOT (ZORVEX_ARM_CC AND ZORVEX_QEMU_ARM AND TARGET zorvex-DE2120-wd0e))
    return()
  endif()
  set(b ${ZORVEX_BENCH_SYSCTL_DIR})
  set(count 8000000)
  zorvex_userprog(sysctlbench ARM ${b}/sysctl_bench.c ${b}/sysctl_sys.S DEFINES COUNT=${count})
  zorvex_bench_script(bench_sysctl_boot
    "${b}/sysctl_bench.py $<TARGET_FILE:zorvex-DE2120-wd0e> ${ZORVEX_USERPROG_DIR}/sysctlbench.zorvex.elf ${ZORVEX_USERPROG_DIR}/sysctlbench.linux.elf ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh ${ZORVEX_QEMU_ARM} ${count} \"$@\"")
endfunction()
cmake_language(DEFER CALL zorvex_bench_sysctl)
