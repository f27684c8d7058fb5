# Console throughput: one program writes text lines to its console on the
# booted RPI (PL011) and on the DE2120 (16550), one card image for both.
include(${CMAKE_SOURCE_DIR}/tests/userprog/userprog.cmake)
set(ZORVEX_BENCH_CONSOLE_DIR ${CMAKE_CURRENT_LIST_DIR})
function(zorvex_bench_console)
  if(NOT (ZORVEX_ARM_CC AND TARGET zorvex-RPI AND TARGET zorvex-DE2120-wd0e))
    return()
  endif()
  # The size console_bench.py expects.
  zorvex_userprog(conwriteprog ARM ${ZORVEX_BENCH_CONSOLE_DIR}/console_prog.c
    DEFINES CON_BYTES=4194304)
  zorvex_bench_script(bench_console
    "${ZORVEX_BENCH_CONSOLE_DIR}/console_bench.py $<TARGET_FILE:zorvex-RPI> $<TARGET_FILE:zorvex-DE2120-wd0e> ${ZORVEX_USERPROG_DIR}/conwriteprog.zorvex.elf \"$@\"")
endfunction()
cmake_language(DEFER CALL zorvex_bench_console)
