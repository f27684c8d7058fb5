# The 16-bit painter against numpy rendering the same screens.
zorvex_bench(bench_rasops
  KERNEL ${CMAKE_CURRENT_LIST_DIR}/rasops_work.cc
  HOST ${CMAKE_CURRENT_LIST_DIR}/host/rasops_bench.cc
  LIBS dev_rasops dev_wsfont kern_mem mem_km_fixture sync_env kern_sync arch_arm kern_prf
    ktest_kern)
set_property(SOURCE ${CMAKE_CURRENT_LIST_DIR}/host/rasops_bench.cc TARGET_DIRECTORY
  bench_rasops APPEND PROPERTY
  COMPILE_DEFINITIONS RASOPS_RENDER="${CMAKE_CURRENT_LIST_DIR}/host/render_screens.py")
