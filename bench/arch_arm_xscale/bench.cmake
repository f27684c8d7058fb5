# copyin/copyout and the XScale kernels' checksum on the model's XScale
# core, against the host's memcpy and a plain C checksum loop.
zorvex_bench(bench_arch_arm_xscale
  KERNEL ${CMAKE_CURRENT_LIST_DIR}/xscale_work.cc
  HOST ${CMAKE_CURRENT_LIST_DIR}/host/xscale_bench.cc
  LIBS arch_arm_xscale_cksum mem_km_fixture kern_mem sync_env kern_sync arch_arm kern_prf)
target_link_libraries(bench_arch_arm_xscale PRIVATE ktest_kern)
