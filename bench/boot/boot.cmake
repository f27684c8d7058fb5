# Power-on to the scheduler loop on the DE2120's simulated board. The
# image's libraries are known once conf/ has been read, hence the deferral.
set(ZORVEX_BENCH_BOOT_DIR ${CMAKE_CURRENT_LIST_DIR})
function(zorvex_bench_boot)
  zorvex_bench(bench_boot
    KERNEL ${ZORVEX_BENCH_BOOT_DIR}/boot_probe.cc
    HOST ${ZORVEX_BENCH_BOOT_DIR}/host/boot_bench.cc
    LIBS ${ZORVEX_DE2120_LIBS})
endfunction()
cmake_language(DEFER CALL zorvex_bench_boot)
