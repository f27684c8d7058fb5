# Process switches on the booted board (zorvex-DE2120-wd0e with a root image
# whose init is the benchmark program), with few and with many kernel pages
# in use, against the same program under qemu-arm. A script in the
# benchmark directory, as bench.sh runs every executable there.
include(${CMAKE_SOURCE_DIR}/tests/userprog/userprog.cmake)
set(ZORVEX_BENCH_SWITCH_DIR ${CMAKE_CURRENT_LIST_DIR})
function(zorvex_bench_switch)
  if(NOT (ZORVEX_ARM_CC AND ZORVEX_QEMU_ARM AND TARGET zorvex-DE2120-wd0e))
    return()
  endif()
  set(b ${ZORVEX_BENCH_SWITCH_DIR})
  zorvex_userprog(switch ARM ${b}/switch.c ${b}/switch_sys.S DEFINES SLEEPERS=400 SPREAD_MIB=16)
  zorvex_bench_script(bench_switch_boot
    "${b}/switch_bench.py $<TARGET_FILE:zorvex-DE2120-wd0e> ${ZORVEX_USERPROG_DIR}/switch.zorvex.elf ${ZORVEX_USERPROG_DIR}/switch.linux.elf ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh ${ZORVEX_QEMU_ARM} \"$@\"")
endfunction()
cmake_language(DEFER CALL zorvex_bench_switch)
