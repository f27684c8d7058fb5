# Reads from a program on the booted board, the RPI's OTG core against the
# DE2120's EHCI at high speed: bulk IN through ugen from the source device,
# and raw reads from the mass-storage model through sd0 over one image.
include(${CMAKE_SOURCE_DIR}/tests/userprog/userprog.cmake)
set(ZORVEX_BENCH_DOTG_DIR ${CMAKE_CURRENT_LIST_DIR})
# NAME's program reads MIB MiB (for the disk, the image's size), as its
# script SCRIPT is told.
function(zorvex_bench_dotg_read name prog script mib)
  zorvex_userprog(${prog} ARM ${ZORVEX_BENCH_DOTG_DIR}/usb_read_prog.c
    ${PROJECT_SOURCE_DIR}/tests/dev/usb/ugen_sys.S DEFINES MIB=${mib} ${ARGN})
  zorvex_bench_script(${name}
    "${ZORVEX_BENCH_DOTG_DIR}/${script} $<TARGET_FILE:zorvex-RPI> $<TARGET_FILE:zorvex-DE2120-wd0e> ${ZORVEX_USERPROG_DIR}/${prog}.zorvex.elf ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh ${mib} \"$@\"")
endfunction()
function(zorvex_bench_dotg)
  if(NOT (ZORVEX_ARM_CC AND TARGET zorvex-RPI AND TARGET zorvex-DE2120-wd0e))
    return()
  endif()
  zorvex_bench_dotg_read(bench_dotg_ugen ugenbulkprog_otg dotg_ugen_bench.py 512)
  zorvex_bench_dotg_read(bench_dotg_umass umassrawprog_otg dotg_umass_bench.py 128 DISK=1)
endfunction()
cmake_language(DEFER CALL zorvex_bench_dotg)
