# The BCM2835's small units driven against the RPI board's models, over the
# RPI's device tables; its bus-space tag and GPIO function select.
zorvex_image_tables(bcm2835_rpi_tables zorvex-RPI)
zorvex_ktest(bcm2835_units_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bcm2835_units_test.cc ${CMAKE_CURRENT_LIST_DIR}/bcm2835_space_test.cc
  LIBS arch_bcm2835_bsc arch_bcm2835_spi arch_bcm2835_pmwdog arch_bcm2835_rng arch_bcm2835
    dev_spi dev_i2c dev_md kern_rnd libkern_rngtest physio_standins ${bcm2835_rpi_tables} kern_tty
    kern_time kern_proc secmodel kern_autoconf libprop thread_env kern_thread kern_mem
    mem_km_fixture sync_env kern_sync arch_arm kern_prf sim_board_rpi
  HOST ${CMAKE_CURRENT_LIST_DIR}/host/rpi_machine.cc)

# The firmware's temperature sensor and clock nodes against a stand-in
# firmware, sysctl tree and sensor framework.
zorvex_ktest(bcm2835_vcmbox_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bcm2835_vcmbox_test.cc
    ${PROJECT_SOURCE_DIR}/arch/arm/broadcom/bcm2835_vcmbox.cc
    ${PROJECT_SOURCE_DIR}/tests/arch/arm/evcnt_stub.cc
  LIBS kern_prf)

# The interrupt controller and the system timer on the RPI's models.
zorvex_ktest(bcm2835_intr_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bcm2835_intr_test.cc
    ${PROJECT_SOURCE_DIR}/arch/arm/broadcom/bcm2835_intr.cc
    ${PROJECT_SOURCE_DIR}/arch/arm/broadcom/bcm2835_tmr.cc
    ${PROJECT_SOURCE_DIR}/tests/arch/arm/evcnt_stub.cc
  LIBS arch_arm kern_prf sim_board_rpi
  HOST ${CMAKE_CURRENT_LIST_DIR}/host/rpi_intc.cc)

# The VideoCore mailbox over a stand-in mailbox and DMA tag.
zorvex_ktest(bcm2835_mbox_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bcm2835_mbox_test.cc
    ${PROJECT_SOURCE_DIR}/arch/arm/broadcom/bcm2835_mbox.cc
    ${PROJECT_SOURCE_DIR}/tests/arch/arm/evcnt_stub.cc
  LIBS sync_env kern_sync arch_arm kern_prf)
