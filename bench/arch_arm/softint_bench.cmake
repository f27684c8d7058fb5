# Soft-interrupt latency: the fast path of the ARM1176 kernels against the
# DE2120's level threads. The two replace each other at link time, so each
# side is a program of its own, kept out of bench/ (bench.sh runs what is
# there), and softint_bench.py runs both and writes the one line.
set(ZORVEX_BENCH_SOFTINT_DIR ${CMAKE_CURRENT_LIST_DIR})
foreach(side fast threaded)
  set(path_lib)
  if(side STREQUAL "fast")
    set(path_lib arch_arm_softint_fast)
  endif()
  zorvex_bench(bench_softint_${side}
    KERNEL ${CMAKE_CURRENT_LIST_DIR}/softint_work.cc ${PROJECT_SOURCE_DIR}/tests/arch/arm/tpic.cc
    HOST ${CMAKE_CURRENT_LIST_DIR}/host/softint_bench.cc
      ${PROJECT_SOURCE_DIR}/tests/arch/arm/host/tpic_model.cc
      ${PROJECT_SOURCE_DIR}/bench/host/machine_setups.cc
    LIBS thread_env kern_thread kern_mem mem_km_fixture sync_env kern_sync ${path_lib} arch_arm
      kern_prf ktest_kern)
  set_target_properties(bench_softint_${side} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench-sides)
endforeach()
zorvex_bench_script(bench_softint_latency
  "${ZORVEX_BENCH_SOFTINT_DIR}/softint_bench.py $<TARGET_FILE:bench_softint_fast> $<TARGET_FILE:bench_softint_threaded> \"$@\"")
