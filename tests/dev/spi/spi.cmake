# The SPI bus against a loop-back controller, over the RPI's device tables.
zorvex_image_tables(spi_rpi_tables zorvex-RPI)
zorvex_ktest(spi_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/spi_test.cc
  LIBS dev_spi dev_spi_autoconf dev_md physio_standins ${spi_rpi_tables} kern_tty kern_time kern_proc
  secmodel kern_autoconf libprop thread_env kern_thread kern_mem mem_km_fixture sync_env kern_sync
  arch_arm kern_prf)
