# Cache and TLB operations of the pmap per switch, fork/exit and unmap.
zorvex_bench(bench_arch_arm_pmap
  KERNEL ${CMAKE_CURRENT_LIST_DIR}/pmap_work.cc ${PROJECT_SOURCE_DIR}/tests/arch/arm/pmap_env.cc
  HOST ${CMAKE_CURRENT_LIST_DIR}/host/pmap_bench.cc
  LIBS pmap_fixture arch_arm_pmap mem_km_fixture kern_mem sync_env kern_sync arch_arm kern_prf)
target_link_libraries(bench_arch_arm_pmap PRIVATE ktest_kern)
