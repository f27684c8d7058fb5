# Power-on to the first program on the GEMINI against the DE2120, the two
# images booted by a driver in this run (the GEMINI's root the ARMv4
# build of the same first program).
set(ZORVEX_BENCH_GEMINI_DIR ${CMAKE_CURRENT_LIST_DIR})
function(zorvex_bench_gemini_boot)
  if(NOT (ZORVEX_ROOT_IMAGE AND TARGET rootimg_v4 AND TARGET zorvex-GEMINI AND
      TARGET zorvex-DE2120-wd0e))
    return()
  endif()
  zorvex_bench_script(bench_boot_gemini
    "${ZORVEX_BENCH_GEMINI_DIR}/host/gemini_boot_bench.py ${PROJECT_SOURCE_DIR} $<TARGET_FILE:zorvex-GEMINI> ${CMAKE_BINARY_DIR}/root_v4.img $<TARGET_FILE:zorvex-DE2120-wd0e> ${ZORVEX_ROOT_IMAGE} \"$@\"")
endfunction()
cmake_language(DEFER CALL zorvex_bench_gemini_boot)
