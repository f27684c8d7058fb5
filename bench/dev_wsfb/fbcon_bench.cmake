# Console text throughput on the RPI: one program writes the same text
# lines to the serial console and to a screen on the frame buffer.
include(${CMAKE_SOURCE_DIR}/tests/userprog/userprog.cmake)
set(ZORVEX_BENCH_FBCON_DIR ${CMAKE_CURRENT_LIST_DIR})
function(zorvex_bench_fbcon)
  if(NOT (ZORVEX_ARM_CC AND ZORVEX_ROOT_IMAGE AND TARGET zorvex-RPI))
    return()
  endif()
  # The sizes fbcon_bench.py expects: the serial line is about 100 times
  # faster than the screen, and 1 MiB took it about 0.25 s; 128 KiB takes
  # the screen about 2.5 s.
  zorvex_userprog(fbconprog ARM ${ZORVEX_BENCH_FBCON_DIR}/fbcon_prog.c
    DEFINES CON_BYTES=131072 SERIAL_BYTES=4194304 DEPENDS ${CMAKE_SOURCE_DIR}/tests/userprog/fbscreen.h)
  zorvex_bench_script(bench_fbcon
    "${ZORVEX_BENCH_FBCON_DIR}/fbcon_bench.py $<TARGET_FILE:zorvex-RPI> ${ZORVEX_USERPROG_DIR}/fbconprog.zorvex.elf ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh \"$@\"")
endfunction()
cmake_language(DEFER CALL zorvex_bench_fbcon)
