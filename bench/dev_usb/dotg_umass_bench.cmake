# Raw reads from the mass-storage model through sd0, from a program on the
# booted board: the RPI's OTG core against the DE2120's EHCI, one model
# over one image.
include(${CMAKE_SOURCE_DIR}/tests/userprog/userprog.cmake)
set(ZORVEX_BENCH_DOTG_UMASS_DIR ${CMAKE_CURRENT_LIST_DIR})
function(zorvex_bench_dotg_umass)
  if(NOT (ZORVEX_ARM_CC AND TARGET zorvex-RPI AND TARGET zorvex-DE2120-wd0e))
    return()
  endif()
  # MiB each side reads (the image's size), as dotg_umass_bench.py is told.
  set(mib 128)
  zorvex_userprog(umassrawprog_otg ARM ${ZORVEX_BENCH_DOTG_UMASS_DIR}/umass_raw_prog.c
    ${PROJECT_SOURCE_DIR}/tests/dev/usb/ugen_sys.S DEFINES MIB=${mib})
  zorvex_bench_script(bench_dotg_umass
    "${ZORVEX_BENCH_DOTG_UMASS_DIR}/dotg_umass_bench.py $<TARGET_FILE:zorvex-RPI> $<TARGET_FILE:zorvex-DE2120-wd0e> ${ZORVEX_USERPROG_DIR}/umassrawprog_otg.zorvex.elf ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh ${mib} \"$@\"")
endfunction()
cmake_language(DEFER CALL zorvex_bench_dotg_umass)
