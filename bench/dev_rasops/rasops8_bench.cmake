# The 8-bit painter's stamp against its general routine on the same text.
zorvex_bench(bench_rasops8
  KERNEL ${CMAKE_CURRENT_LIST_DIR}/rasops8_work.cc
  HOST ${CMAKE_CURRENT_LIST_DIR}/host/rasops8_bench.cc
  LIBS dev_rasops dev_wsfont kern_mem mem_km_fixture sync_env kern_sync arch_arm kern_prf
    ktest_kern)
