# Throughput of a pseudo-terminal pair in raw mode against the host's.
zorvex_bench(bench_kern_tty_pty
  KERNEL ${CMAKE_CURRENT_LIST_DIR}/pty_work.cc
  HOST ${CMAKE_CURRENT_LIST_DIR}/host/pty_bench.cc
  LIBS tty_env kern_tty proc_env kern_proc secmodel thread_env kern_thread kern_mem mem_km_fixture
    sync_env kern_sync arch_arm kern_prf ktest_kern)
