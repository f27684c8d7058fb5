# Bulk IN through ugen from a program on the booted board: full speed
# behind the HDL-G's PCI OHCI against high speed behind the DE2120's EHCI.
include(${CMAKE_SOURCE_DIR}/tests/userprog/userprog.cmake)
set(ZORVEX_BENCH_OHCI_DIR ${CMAKE_CURRENT_LIST_DIR})
function(zorvex_bench_ohci_ugen)
  if(NOT (ZORVEX_ARM_CC AND TARGET zorvex-HDL_G-wd0a AND TARGET zorvex-DE2120-wd0e))
    return()
  endif()
  # MiB each side reads, as ohci_ugen_bench.py has them: the high-speed
  # side does more for as long a phase.
  zorvex_userprog(ugenbulkprog ARM ${ZORVEX_BENCH_OHCI_DIR}/usb_read_prog.c
    ${PROJECT_SOURCE_DIR}/tests/dev/usb/ugen_sys.S DEFINES MIB=96)
  zorvex_userprog(ugenbulkprog_hs ARM ${ZORVEX_BENCH_OHCI_DIR}/usb_read_prog.c
    ${PROJECT_SOURCE_DIR}/tests/dev/usb/ugen_sys.S DEFINES MIB=512)
  zorvex_bench_script(bench_ohci_ugen
    "${ZORVEX_BENCH_OHCI_DIR}/ohci_ugen_bench.py $<TARGET_FILE:zorvex-HDL_G-wd0a> $<TARGET_FILE:zorvex-DE2120-wd0e> ${ZORVEX_USERPROG_DIR}/ugenbulkprog.zorvex.elf ${ZORVEX_USERPROG_DIR}/ugenbulkprog_hs.zorvex.elf ${PROJECT_SOURCE_DIR}/tests/ufs/ffs/mkffs.py \"$@\"")
endfunction()
cmake_language(DEFER CALL zorvex_bench_ohci_ugen)
