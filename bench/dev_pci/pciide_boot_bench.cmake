# Raw wd1 reads from a program on the booted IQ80321 through each IDE and
# SATA chip model against the DE2120's SATA wd1, over one disk image in
# the same run.
include(${CMAKE_SOURCE_DIR}/tests/userprog/userprog.cmake)
set(ZORVEX_BENCH_PCIIDE_BOOT_DIR ${CMAKE_CURRENT_LIST_DIR})
function(zorvex_bench_pciide_boot)
  if(NOT (ZORVEX_ARM_CC AND TARGET zorvex-IQ80321-wd0 AND TARGET zorvex-DE2120-wd0e))
    return()
  endif()
  zorvex_userprog(wd1readprog ARM ${PROJECT_SOURCE_DIR}/bench/dev_pcmcia/scsi_card_read_prog.c
    DEFINES WD1_ONLY=1)
  zorvex_bench_script(bench_pciide_boot_read
    "${ZORVEX_BENCH_PCIIDE_BOOT_DIR}/pciide_boot_bench.py $<TARGET_FILE:zorvex-IQ80321-wd0> $<TARGET_FILE:zorvex-DE2120-wd0e> ${ZORVEX_USERPROG_DIR}/wd1readprog.zorvex.elf ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh \"$@\"")
endfunction()
cmake_language(DEFER CALL zorvex_bench_pciide_boot)
