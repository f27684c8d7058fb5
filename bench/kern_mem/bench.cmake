# Kernel memory against glibc malloc/free.
zorvex_bench(bench_kern_mem KERNEL ${CMAKE_CURRENT_LIST_DIR}/mem_work.cc
  HOST ${CMAKE_CURRENT_LIST_DIR}/host/mem_bench.cc
  LIBS kern_mem mem_km_fixture sync_env kern_sync arch_arm kern_prf)
target_link_libraries(bench_kern_mem PRIVATE ktest_kern)
# The debugging build's kmem (every object poisoned and checked) against
# the plain build's on the same VM system; the plain twin is not a
# benchmark of its own, so it lives beside the benchmarks' folder.
set(libs uvm_env pmap_fixture uvm libprop arch_arm_pmap kern_thread kern_mem sync_env
  kern_lockobj kern_sync arch_arm kern_prf)
foreach(twin debug plain)
  set(extra "")
  if(twin STREQUAL "debug")
    set(extra kern_debug)
  endif()
  zorvex_bench(bench_kern_mem_${twin} KERNEL ${CMAKE_CURRENT_LIST_DIR}/debug_work.cc
    HOST ${CMAKE_CURRENT_LIST_DIR}/host/mem_debug_bench.cc
    LIBS ${extra} ${libs})
  target_link_libraries(bench_kern_mem_${twin} PRIVATE ktest_kern)
endforeach()
set_target_properties(bench_kern_mem_plain PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench-peers)
