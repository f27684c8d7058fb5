# Sequential reads from a UDF volume on the booted board's second
# disk against an ext2 volume on the same disk in the same run. A script
# in the benchmark directory, as bench.sh runs every executable there.
include(${CMAKE_SOURCE_DIR}/tests/userprog/userprog.cmake)
set(ZORVEX_BENCH_UDF_DIR ${CMAKE_CURRENT_LIST_DIR})
function(zorvex_bench_udf)
  if(NOT (ZORVEX_ARM_CC AND TARGET zorvex-DE2120-wd0e))
    return()
  endif()
  set(b ${ZORVEX_BENCH_UDF_DIR})
  # 1 GiB: the board read 512 MiB in 0.18 s, under the shortest phase.
  set(mib 1024)
  zorvex_userprog(udfbench ARM ${b}/udf_bench.c DEFINES DISK_MIB=${mib})
  zorvex_bench_script(bench_udf
    "${b}/udf_bench.py $<TARGET_FILE:zorvex-DE2120-wd0e> ${ZORVEX_USERPROG_DIR}/udfbench.zorvex.elf ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh ${mib}")
endfunction()
cmake_language(DEFER CALL zorvex_bench_udf)
# Kernel-world: one file written and read back under each disc strategy
# (direct, read-modify-write, sequential) on one memory disk.
if(EXISTS ${PROJECT_SOURCE_DIR}/kern/vfs.cmake)
  zorvex_bench(bench_udf_strategies KERNEL ${CMAKE_CURRENT_LIST_DIR}/udf_strat_work.cc
    HOST ${CMAKE_CURRENT_LIST_DIR}/host/udf_strat_bench.cc
    LIBS udf_env udf kern_disk bio_env vfs_env kern_vfs devsw_none kern_autoconf libprop
      proc_env kern_proc secmodel thread_env kern_thread kern_mem mem_km_fixture sync_env
      kern_sync arch_arm kern_prf)
  target_link_libraries(bench_udf_strategies PRIVATE ktest_kern)
endif()
