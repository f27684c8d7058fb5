# Power-on to the first program over NFS on the TEAMASA_NPWR's wm0
# against the DE2120's mvgbe0, the two images booted by a driver in this
# run from the same root directory.
set(ZORVEX_BENCH_NPWR_DIR ${CMAKE_CURRENT_LIST_DIR})
function(zorvex_bench_npwr_boot)
  if(NOT (TARGET rootdir AND TARGET zorvex-TEAMASA_NPWR-wm0 AND TARGET zorvex-DE2120-mvgbe0))
    return()
  endif()
  zorvex_bench_script(bench_boot_teamasa_npwr
    "${ZORVEX_BENCH_NPWR_DIR}/host/npwr_nfs_boot_bench.py ${PROJECT_SOURCE_DIR} ${CMAKE_BINARY_DIR}/root $<TARGET_FILE:zorvex-TEAMASA_NPWR-wm0> $<TARGET_FILE:zorvex-DE2120-mvgbe0> \"$@\"")
endfunction()
cmake_language(DEFER CALL zorvex_bench_npwr_boot)
