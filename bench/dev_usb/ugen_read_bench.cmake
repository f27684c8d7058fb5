# Bulk IN through ugen on the booted image against raw wd reads in the same run.
set(ZORVEX_USB_BENCH_DIR ${CMAKE_CURRENT_LIST_DIR})
function(zorvex_ugen_bench)
  zorvex_image_libs(libs zorvex-DE2120 NOROOT)
  zorvex_bench(bench_ugen_read
    KERNEL ${ZORVEX_USB_BENCH_DIR}/ugen_read_bench.cc
    HOST ${ZORVEX_USB_BENCH_DIR}/host/ugen_read_bench_host.cc
    LIBS ${libs} ktest_kern)
endfunction()
cmake_language(DEFER CALL zorvex_ugen_bench)
