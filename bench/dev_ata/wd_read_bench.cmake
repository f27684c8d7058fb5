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
