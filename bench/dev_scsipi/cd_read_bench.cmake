# Sequential raw reads of one image through cd0 (the ATAPI model) and wd0
# (the SATA disk model) on the booted image, in the same run.
set(ZORVEX_CD_BENCH_DIR ${CMAKE_CURRENT_LIST_DIR})
function(zorvex_cd_bench)
  zorvex_image_libs(libs zorvex-DE2120 NOROOT)
  zorvex_bench(bench_cd_read
    KERNEL ${ZORVEX_CD_BENCH_DIR}/cd_read_bench.cc
    HOST ${ZORVEX_CD_BENCH_DIR}/host/cd_read_bench_host.cc
    LIBS ${libs} ktest_kern)
endfunction()
cmake_language(DEFER CALL zorvex_cd_bench)
