zorvex_bench(bench_sim_ctx HOST ${CMAKE_CURRENT_LIST_DIR}/host/ctx_bench.cc)
zorvex_bench(bench_sim_switch HOST ${CMAKE_CURRENT_LIST_DIR}/host/switch_bench.cc)
