# Scrolling a full-HD 32-bit console through virtual consoles, against the
# 8-bit painter's stamp in the same run.
zorvex_bench(bench_vcons
  KERNEL ${CMAKE_CURRENT_LIST_DIR}/vcons_work.cc
    ${CMAKE_SOURCE_DIR}/bench/dev_rasops/rasops8_work.cc
  HOST ${CMAKE_CURRENT_LIST_DIR}/host/vcons_bench.cc
  LIBS dev_wsdisplay_vcons dev_rasops dev_wsfont kern_mem mem_km_fixture sync_env kern_sync
    arch_arm kern_prf ktest_kern)
