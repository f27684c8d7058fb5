# Sequential reads through wd0 on the booted image against dd on the host.
set(ZORVEX_ATA_BENCH_DIR ${CMAKE_CURRENT_LIST_DIR})
function(zorvex_wd_bench)
  zorvex_image_libs(libs zorvex-DE2120 NOROOT)
  zorvex_bench(bench_wd_read
    KERNEL ${ZORVEX_ATA_BENCH_DIR}/wd_read_bench.cc
    HOST ${ZORVEX_ATA_BENCH_DIR}/host/wd_read_bench_host.cc
    LIBS ${libs} ktest_kern)
endfunction()
cmake_language(DEFER CALL zorvex_wd_bench)

# The same card read through the TS7200's CompactFlash against the
# DE2120's SATA disk, by one program built for the ARM920T.
include(${CMAKE_SOURCE_DIR}/tests/userprog/userprog.cmake)
function(zorvex_cf_bench)
  if(NOT (ZORVEX_ARM_CC AND TARGET zorvex-TS7200 AND TARGET zorvex-DE2120-wd0e))
    return()
  endif()
  zorvex_userprog(cfreadprog_v4t ARM ${PROJECT_SOURCE_DIR}/bench/dev_sdmmc/sd_read_prog.c
    LEVEL v4t DEFINES LD_BYTES=16777216 LD_PASSES=4 MD_BYTES=8388608 MD_PASSES=0)
  zorvex_bench_script(bench_cf_read
    "${ZORVEX_ATA_BENCH_DIR}/cf_read_bench.py $<TARGET_FILE:zorvex-TS7200> $<TARGET_FILE:zorvex-DE2120-wd0e> ${ZORVEX_USERPROG_DIR}/cfreadprog_v4t.zorvex.elf \"$@\"")
endfunction()
cmake_language(DEFER CALL zorvex_cf_bench)
