# Local stream socket throughput with 64 KiB writes between two ARM
# processes on the booted board, against the same program under qemu-arm.
# A script in the benchmark directory, as bench.sh runs every executable
# there.
include(${CMAKE_SOURCE_DIR}/tests/userprog/userprog.cmake)
set(ZORVEX_BENCH_SOCKET_DIR ${CMAKE_CURRENT_LIST_DIR})
function(zorvex_bench_socket)
  if(NOT (ZORVEX_ARM_CC AND ZORVEX_QEMU_ARM AND TARGET zorvex-DE2120-wd0e))
    return()
  endif()
  set(t ${CMAKE_SOURCE_DIR}/tests/kern/socket)
  set(mib 6144)
  set(sockbuf 131072)
  zorvex_userprog(sockbench ARM ${t}/sock_prog.c ${t}/sock_sys.S DEFINES BENCH=${mib} BENCH_SOCKBUF=${sockbuf})
  zorvex_bench_script(bench_socket_stream
    "${ZORVEX_BENCH_SOCKET_DIR}/socket_bench.py $<TARGET_FILE:zorvex-DE2120-wd0e> ${ZORVEX_USERPROG_DIR}/sockbench.zorvex.elf ${ZORVEX_USERPROG_DIR}/sockbench.linux.elf ${CMAKE_SOURCE_DIR}/tests/ufs/ffs/mkffs.py ${ZORVEX_QEMU_ARM} ${mib} \"$@\"")
endfunction()
cmake_language(DEFER CALL zorvex_bench_socket)
