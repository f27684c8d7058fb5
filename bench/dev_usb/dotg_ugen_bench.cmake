# Bulk IN through ugen from a program on the booted board: high speed on
# the RPI's OTG core against high speed behind the DE2120's EHCI.
include(${CMAKE_SOURCE_DIR}/tests/userprog/userprog.cmake)
set(ZORVEX_BENCH_DOTG_DIR ${CMAKE_CURRENT_LIST_DIR})
function(zorvex_bench_dotg_ugen)
  if(NOT (ZORVEX_ARM_CC AND TARGET zorvex-RPI AND TARGET zorvex-DE2120-wd0e))
    return()
  endif()
  # MiB each side reads, as dotg_ugen_bench.py is told.
  set(mib 128)
  zorvex_userprog(ugenbulkprog_otg ARM ${ZORVEX_BENCH_DOTG_DIR}/ugen_bulk_prog.c
    ${PROJECT_SOURCE_DIR}/tests/dev/usb/ugen_sys.S DEFINES MIB=${mib})
  zorvex_bench_script(bench_dotg_ugen
    "${ZORVEX_BENCH_DOTG_DIR}/dotg_ugen_bench.py $<TARGET_FILE:zorvex-RPI> $<TARGET_FILE:zorvex-DE2120-wd0e> ${ZORVEX_USERPROG_DIR}/ugenbulkprog_otg.zorvex.elf ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh ${mib} \"$@\"")
endfunction()
cmake_language(DEFER CALL zorvex_bench_dotg_ugen)
