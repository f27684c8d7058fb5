# Power-on to the first program on the SMDK2410 against the DE2120 on the
# same root volume, the two images booted by a driver in this run.
set(ZORVEX_BENCH_SMDK2410_DIR ${CMAKE_CURRENT_LIST_DIR})
function(zorvex_bench_smdk2410_boot)
  if(NOT (ZORVEX_ROOT_IMAGE AND TARGET zorvex-SMDK2410-wd0e AND TARGET zorvex-DE2120-wd0e))
    return()
  endif()
  zorvex_bench_script(bench_boot_smdk2410
    "${ZORVEX_BENCH_SMDK2410_DIR}/host/board_boot_bench.py ${PROJECT_SOURCE_DIR} SMDK2410 $<TARGET_FILE:zorvex-SMDK2410-wd0e> $<TARGET_FILE:zorvex-DE2120-wd0e> ${ZORVEX_ROOT_IMAGE} \"$@\"")
endfunction()
cmake_language(DEFER CALL zorvex_bench_smdk2410_boot)
