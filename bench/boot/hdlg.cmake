# Power-on to the first program on the HDL-G against the DE2120 on the
# same root volume, the two images booted by a driver in this run.
set(ZORVEX_BENCH_HDLG_DIR ${CMAKE_CURRENT_LIST_DIR})
function(zorvex_bench_hdlg_boot)
  if(NOT (ZORVEX_ROOT_IMAGE AND TARGET zorvex-HDL_G-wd0a AND TARGET zorvex-DE2120-wd0e))
    return()
  endif()
  zorvex_bench_script(bench_boot_hdlg
    "${ZORVEX_BENCH_HDLG_DIR}/host/hdlg_boot_bench.py ${PROJECT_SOURCE_DIR} $<TARGET_FILE:zorvex-HDL_G-wd0a> $<TARGET_FILE:zorvex-DE2120-wd0e> ${ZORVEX_ROOT_IMAGE} \"$@\"")
endfunction()
cmake_language(DEFER CALL zorvex_bench_hdlg_boot)
