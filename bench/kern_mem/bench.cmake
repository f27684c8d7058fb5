# Kernel memory against glibc malloc/free.
zorvex_bench(bench_kern_mem KERNEL ${CMAKE_CURRENT_LIST_DIR}/mem_work.cc
  HOST ${CMAKE_CURRENT_LIST_DIR}/host/mem_bench.cc
  LIBS kern_mem mem_km_fixture sync_env kern_sync arch_arm kern_prf)
target_link_libraries(bench_kern_mem PRIVATE ktest_kern)
