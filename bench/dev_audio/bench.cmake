# The audio class's rate converter against sox (or python's audioop).
zorvex_bench(bench_dev_audio KERNEL ${CMAKE_CURRENT_LIST_DIR}/audio_work.cc
  HOST ${CMAKE_CURRENT_LIST_DIR}/host/audio_bench.cc
  LIBS dev_auconv kern_mem mem_km_fixture sync_env kern_sync arch_arm kern_prf)
target_link_libraries(bench_dev_audio PRIVATE ktest_kern)
