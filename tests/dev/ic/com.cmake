# The serial console on the 16550 model.
zorvex_ktest(com_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/com_test.cc LIBS dev_com kern_prf)
# The terminal side, on the process test environment and the DE2120 tables.
zorvex_ktest(com_tty_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/com_tty_test.cc
  LIBS tty_env dev_com_tty ioconf_DE2120 arch_arm_mainbus arch_marvell_autoconf dev_i2c_autoconf dev_i2c
  kern_time dev_com_autoconf dev_mvsata dev_ata physio_standins
  dev_mvuart_cons dev_com arch_marvell
  kern_autoconf libprop kern_tty proc_env kern_proc secmodel thread_env kern_thread kern_mem
  mem_km_fixture sync_env kern_sync arch_arm kern_prf)
