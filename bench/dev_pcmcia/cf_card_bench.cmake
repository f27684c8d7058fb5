# The same card read through an ATA PC Card in the TWINTAIL's socket
# against the DE2120's SATA disk, by the CompactFlash benchmark's program.
set(ZORVEX_BENCH_CF_CARD_DIR ${CMAKE_CURRENT_LIST_DIR})
function(zorvex_bench_cf_card)
  if(NOT (ZORVEX_ARM_CC AND TARGET zorvex-TWINTAIL AND TARGET zorvex-DE2120-wd0e
      AND TARGET userprog_cfreadprog_v4t))
    return()
  endif()
  zorvex_bench_script(bench_cf_card_read
    "${ZORVEX_BENCH_CF_CARD_DIR}/cf_card_bench.py $<TARGET_FILE:zorvex-TWINTAIL> $<TARGET_FILE:zorvex-DE2120-wd0e> ${ZORVEX_USERPROG_DIR}/cfreadprog_v4t.zorvex.elf \"$@\"")
endfunction()
cmake_language(DEFER CALL zorvex_bench_cf_card)
