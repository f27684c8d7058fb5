zorvex_bench(bench_sim_ctx HOST ${CMAKE_CURRENT_LIST_DIR}/host/ctx_bench.cc)
