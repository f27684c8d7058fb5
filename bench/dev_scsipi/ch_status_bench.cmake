# Element status of a 1000-slot changer through the changer's request and
# through the pass-through, on the tests' software adapter.
set(ZORVEX_CH_BENCH_DIR ${CMAKE_CURRENT_LIST_DIR})
function(zorvex_ch_bench)
  zorvex_bench(bench_ch_status
    KERNEL ${ZORVEX_CH_BENCH_DIR}/ch_status_bench.cc
    HOST ${ZORVEX_CH_BENCH_DIR}/host/ch_status_bench_host.cc
    LIBS tscsi_env dev_scsipi_ch dev_scsibus dev_scsipi ${DISK_TEST_LIBS} ktest_kern)
endfunction()
cmake_language(DEFER CALL zorvex_ch_bench)
