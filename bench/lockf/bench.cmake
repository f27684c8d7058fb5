# Uncontended record locks on a tmpfs file on the booted board against the
# same program under qemu-arm on the host's tmpfs. A script in the
# benchmark directory, as bench.sh runs every executable there.
include(${CMAKE_SOURCE_DIR}/tests/userprog/userprog.cmake)
set(ZORVEX_BENCH_LOCKF_DIR ${CMAKE_CURRENT_LIST_DIR})
function(zorvex_bench_lockf)
  if(NOT (ZORVEX_ARM_CC AND ZORVEX_QEMU_ARM AND TARGET zorvex-DE2120-wd0e))
    return()
  endif()
  set(t ${CMAKE_SOURCE_DIR}/tests/kern/lockf)
  set(pairs 2000000)
  zorvex_userprog(lockfbench ARM ${t}/lockf_prog.c ${t}/lockf_sys.S DEFINES BENCH=${pairs})
  zorvex_bench_script(bench_lockf_boot
    "${ZORVEX_BENCH_LOCKF_DIR}/lockf_bench.py $<TARGET_FILE:zorvex-DE2120-wd0e> ${ZORVEX_USERPROG_DIR}/lockfbench.zorvex.elf ${ZORVEX_USERPROG_DIR}/lockfbench.linux.elf ${CMAKE_SOURCE_DIR}/tests/ufs/ffs/mkffs.py ${ZORVEX_QEMU_ARM} ${pairs} \"$@\"")
endfunction()
cmake_language(DEFER CALL zorvex_bench_lockf)
