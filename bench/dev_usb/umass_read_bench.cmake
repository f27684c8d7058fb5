# Raw reads through umass/sd on the booted image against raw wd reads of
# the same image in the same run.
set(ZORVEX_UMASS_BENCH_DIR ${CMAKE_CURRENT_LIST_DIR})
function(zorvex_umass_bench)
  zorvex_image_libs(libs zorvex-DE2120 NOROOT)
  zorvex_bench(bench_umass_read
    KERNEL ${ZORVEX_UMASS_BENCH_DIR}/umass_read_bench.cc
      ${PROJECT_SOURCE_DIR}/bench/dev_scsipi/sd_wd_read.cc
    HOST ${ZORVEX_UMASS_BENCH_DIR}/host/umass_read_bench_host.cc
    LIBS ${libs} ktest_kern)
endfunction()
cmake_language(DEFER CALL zorvex_umass_bench)
