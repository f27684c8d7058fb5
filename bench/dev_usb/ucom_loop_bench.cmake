# 100 MB each way through ucom0 on the FTDI model in loopback, against
# ugen's bulk loopback in the same run.
set(ZORVEX_UCOM_BENCH_DIR ${CMAKE_CURRENT_LIST_DIR})
function(zorvex_ucom_bench)
  zorvex_image_libs(libs zorvex-DE2120 NOROOT)
  zorvex_bench(bench_ucom_loop
    KERNEL ${ZORVEX_UCOM_BENCH_DIR}/ucom_loop_bench.cc
    HOST ${ZORVEX_UCOM_BENCH_DIR}/host/ucom_loop_bench_host.cc
    LIBS ${libs} ktest_kern kern_copycount)
endfunction()
cmake_language(DEFER CALL zorvex_ucom_bench)
