# Echo round trips from a program on the booted TWINTAIL: through the
# token-ring card to the ring's station, against the on-board ne0 to the
# host over the TAP (root needed).
include(${CMAKE_SOURCE_DIR}/tests/userprog/userprog.cmake)
set(ZORVEX_BENCH_TR_DIR ${CMAKE_CURRENT_LIST_DIR})
function(zorvex_bench_tr)
  if(NOT (ZORVEX_ARM_CC AND TARGET zorvex-TWINTAIL))
    return()
  endif()
  # Echoes per phase, as tr_bench.py has it.
  zorvex_userprog(trbenchprog ARM ${PROJECT_SOURCE_DIR}/tests/dev/pcmcia/tr_prog.c
    DEFINES TR_BENCH=10000 TR_BENCH_RING=100000)
  zorvex_bench_script(bench_tr_echo
    "${ZORVEX_BENCH_TR_DIR}/tr_bench.py $<TARGET_FILE:zorvex-TWINTAIL> ${ZORVEX_USERPROG_DIR}/trbenchprog.zorvex.elf ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh \"$@\"")
endfunction()
cmake_language(DEFER CALL zorvex_bench_tr)
