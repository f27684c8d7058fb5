# Sequential reads of one card image through ld0: on the RPI's SD host
# against the TWINTAIL's PXA MMC host; and md reads on the RPI against the
# host reading tmpfs. One run of sd_read_bench.py gives both lines;
# ld_wd_read_bench.py sets ld0 against the DE2120's wd0.
include(${CMAKE_SOURCE_DIR}/tests/userprog/userprog.cmake)
set(ZORVEX_BENCH_SD_DIR ${CMAKE_CURRENT_LIST_DIR})
function(zorvex_bench_sd)
  if(NOT (ZORVEX_ARM_CC AND TARGET zorvex-TWINTAIL AND TARGET zorvex-RPI))
    return()
  endif()
  # The sizes sd_read_bench.py expects.
  zorvex_userprog(sdreadprog ARM ${ZORVEX_BENCH_SD_DIR}/sd_read_prog.c
    DEFINES LD_BYTES=16777216 LD_PASSES=3 MD_BYTES=8388608 MD_PASSES=16)
  zorvex_bench_script(bench_sd_read
    "${ZORVEX_BENCH_SD_DIR}/sd_read_bench.py $<TARGET_FILE:zorvex-RPI> $<TARGET_FILE:zorvex-TWINTAIL> ${ZORVEX_USERPROG_DIR}/sdreadprog.zorvex.elf \"$@\"")
  # The same image through ld0 on the RPI and through wd0 on the DE2120's
  # SATA disk, in 4 KiB and 64 KiB requests.
  if(TARGET zorvex-DE2120-wd0e)
    zorvex_userprog(ldwdreadprog ARM ${ZORVEX_BENCH_SD_DIR}/sd_read_prog.c
      DEFINES LD_BYTES=16777216 LD_PASSES=8 MD_BYTES=8388608 MD_PASSES=0 SMALL_CHUNK=1)
    zorvex_bench_script(bench_ld_wd_read
      "${ZORVEX_BENCH_SD_DIR}/ld_wd_read_bench.py $<TARGET_FILE:zorvex-RPI> $<TARGET_FILE:zorvex-DE2120-wd0e> ${ZORVEX_USERPROG_DIR}/ldwdreadprog.zorvex.elf \"$@\"")
  endif()
endfunction()
cmake_language(DEFER CALL zorvex_bench_sd)

# The MINI2440's SD interface by DMA against programmed I/O, the same card
# and program (built for the ARM920T) on both images.
function(zorvex_bench_mini2440_sd)
  if(NOT (ZORVEX_ARM_CC AND TARGET zorvex-MINI2440-ld0e AND TARGET zorvex-MINI2440_SDPIO))
    return()
  endif()
  zorvex_userprog(sdreadprog_v4t ARM ${ZORVEX_BENCH_SD_DIR}/sd_read_prog.c LEVEL v4t
    DEFINES LD_BYTES=16777216 LD_PASSES=3 MD_BYTES=8388608 MD_PASSES=0)
  zorvex_bench_script(bench_mini2440_sd_read
    "${ZORVEX_BENCH_SD_DIR}/mini2440_sd_bench.py $<TARGET_FILE:zorvex-MINI2440-ld0e> $<TARGET_FILE:zorvex-MINI2440_SDPIO> ${ZORVEX_USERPROG_DIR}/sdreadprog_v4t.zorvex.elf \"$@\"")
endfunction()
cmake_language(DEFER CALL zorvex_bench_mini2440_sd)
