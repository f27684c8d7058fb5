# The terminal core, on the process test environment.
set(d ${CMAKE_CURRENT_LIST_DIR})
zorvex_kernel_library(tty_env SOURCES ${d}/tty_env.cc DEPS proc_env)
set(TTY_TEST_LIBS tty_env kern_tty proc_env kern_proc secmodel thread_env kern_thread kern_mem
  mem_km_fixture sync_env kern_sync arch_arm kern_prf)
zorvex_ktest(tty_test SOURCES ${d}/tty_test.cc ${d}/tty_subr_test.cc LIBS ${TTY_TEST_LIBS})
zorvex_ktest(tty_cons_test SOURCES ${d}/cons_test.cc LIBS ${TTY_TEST_LIBS})
zorvex_ktest(tty_pty_test SOURCES ${d}/tty_pty_test.cc LIBS ${TTY_TEST_LIBS})
# The log device's reader side, with the same kernel-space copy.
zorvex_ktest(log_dev_test SOURCES ${d}/log_test.cc LIBS ${TTY_TEST_LIBS})
zorvex_ktest(tty_ctty_test SOURCES ${d}/ctty_test.cc LIBS kern_tty_ctty ${TTY_TEST_LIBS})
