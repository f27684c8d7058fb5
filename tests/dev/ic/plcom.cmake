# The PL011 as a terminal, on the RPI board's model and its device tables.
zorvex_image_tables(plcom_rpi_tables zorvex-RPI)
zorvex_ktest(plcom_tty_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/plcom_tty_test.cc
  HOST ${CMAKE_SOURCE_DIR}/tests/arch/arm/broadcom/host/rpi_machine.cc
  LIBS dev_plcom tty_env arch_bcm2835 dev_md physio_standins ${plcom_rpi_tables} kern_tty
    kern_time proc_env kern_proc secmodel kern_autoconf libprop thread_env kern_thread kern_mem
    mem_km_fixture sync_env kern_sync arch_arm kern_prf sim_board_rpi)
