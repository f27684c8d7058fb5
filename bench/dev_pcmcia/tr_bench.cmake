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
    DEFINES TR_BENCH=20000)
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/bench/bench_tr_echo
    CONTENT "#!/bin/sh\nexec python3 ${ZORVEX_BENCH_TR_DIR}/tr_bench.py $<TARGET_FILE:zorvex-TWINTAIL> ${ZORVEX_USERPROG_DIR}/trbenchprog.zorvex.elf ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh \"$@\"\n"
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endfunction()
cmake_language(DEFER CALL zorvex_bench_tr)
