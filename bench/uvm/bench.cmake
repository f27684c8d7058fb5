# Memory cost of sparse anonymous memory (bytes per touched page).
zorvex_bench(bench_uvm KERNEL ${CMAKE_CURRENT_LIST_DIR}/uvm_work.cc
  HOST ${CMAKE_CURRENT_LIST_DIR}/host/uvm_bench.cc
  LIBS uvm_env pmap_fixture uvm arch_arm_pmap kern_mem sync_env kern_lockobj kern_sync arch_arm kern_prf)
target_link_libraries(bench_uvm PRIVATE ktest_kern)
