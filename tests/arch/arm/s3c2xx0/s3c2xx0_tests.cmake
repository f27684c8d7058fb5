# The S3C2xx0 priority framework, the S3C2410 interrupt controller, the
# clock frequencies, the system clock and the external interrupts on the model's controller, PWM
# timers and GPIO unit, built with the mask model of the levels.
set(d ${CMAKE_CURRENT_LIST_DIR})
set(s ${PROJECT_SOURCE_DIR}/arch/arm/s3c2xx0)
zorvex_ktest(arm_s3c2xx0_tests
  SOURCES ${d}/s3c2xx0_intr_test.cc ${d}/s3c24x0_clk_test.cc ${d}/s3c2410_extint_test.cc
    ${d}/s3c2410_clk_test.cc ${s}/s3c2410.cc
    ${d}/sskbd_test.cc ${s}/s3c2410_spi.cc ${PROJECT_SOURCE_DIR}/arch/brimos/smdk2410/sskbd.cc
    ${d}/s3c2xx0_env.cc ${s}/s3c2410_extint.cc
    ${s}/s3c2xx0_intr.cc ${s}/s3c2410_intr.cc ${s}/s3c24x0_clk.cc
    ${PROJECT_SOURCE_DIR}/tests/arch/arm/panic_catch.cc
    ${PROJECT_SOURCE_DIR}/tests/arch/arm/evcnt_stub.cc
    ${PROJECT_SOURCE_DIR}/arch/arm/arm32/cpu_info.cc
    ${PROJECT_SOURCE_DIR}/arch/arm/arm32/bus_space_generic.cc
  LIBS kern_prf tsup_levels_stubs
  HOST ${d}/host/s3c24x0_board.cc)
zorvex_intr_mask(arm_s3c2xx0_tests)
target_link_libraries(arm_s3c2xx0_tests PRIVATE sim_board_smdk2410)

# The LCD controller on the model's, painting through the raster
# operations. Apart: the font registry lives in kernel memory, which each
# test's new machine takes away, so these run one to a process.
zorvex_ktest(arm_s3c24x0_lcd_tests
  SOURCES ${d}/s3c24x0_lcd_test.cc ${s}/s3c24x0_lcd.cc ${d}/s3c2xx0_env.cc ${s}/s3c2410_extint.cc
    ${s}/s3c2xx0_intr.cc ${s}/s3c2410_intr.cc ${s}/s3c24x0_clk.cc
    ${PROJECT_SOURCE_DIR}/tests/arch/arm/panic_catch.cc
    ${PROJECT_SOURCE_DIR}/tests/arch/arm/evcnt_stub.cc
    ${PROJECT_SOURCE_DIR}/arch/arm/arm32/cpu_info.cc
    ${PROJECT_SOURCE_DIR}/arch/arm/arm32/bus_space_generic.cc
  LIBS dev_rasops dev_wsfont tsup_dma kern_prf tsup_levels_stubs tsup_bus_dma_stubs
  HOST ${d}/host/s3c24x0_board.cc)
zorvex_intr_mask(arm_s3c24x0_lcd_tests)
target_link_libraries(arm_s3c24x0_lcd_tests PRIVATE sim_board_smdk2410)

# The S3C2800's interrupt controller, clocks and system clock on its
# model, built with the mask model of the levels.
zorvex_ktest(arm_s3c2800_tests
  SOURCES ${d}/s3c2800_test.cc
    ${s}/s3c2xx0_intr.cc ${s}/s3c2800_intr.cc ${s}/s3c2800_clk.cc
    ${PROJECT_SOURCE_DIR}/tests/arch/arm/panic_catch.cc
    ${PROJECT_SOURCE_DIR}/tests/arch/arm/evcnt_stub.cc
    ${PROJECT_SOURCE_DIR}/arch/arm/arm32/cpu_info.cc
    ${PROJECT_SOURCE_DIR}/arch/arm/arm32/bus_space_generic.cc
  LIBS kern_prf tsup_levels_stubs
  HOST ${d}/host/s3c2800_board.cc)
zorvex_intr_mask(arm_s3c2800_tests)
target_link_libraries(arm_s3c2800_tests PRIVATE sim_board_smdk2800)

# The S3C2440's DMA controller on the model's, the same environment over
# the model in its S3C2440 form, the allocator and the locks the test's
# own.
# The S3C2440 tests' environment: the model in its S3C2440 form with the
# SoC's interrupt controller and clock code.
function(zorvex_s3c2440_ktest name)
  zorvex_ktest(${name}
    SOURCES ${ARGN} ${d}/s3c2xx0_env.cc ${s}/s3c2410_extint.cc
      ${s}/s3c2xx0_intr.cc ${s}/s3c2410_intr.cc ${s}/s3c24x0_clk.cc
      ${PROJECT_SOURCE_DIR}/tests/arch/arm/panic_catch.cc
      ${PROJECT_SOURCE_DIR}/tests/arch/arm/evcnt_stub.cc
      ${PROJECT_SOURCE_DIR}/arch/arm/arm32/cpu_info.cc
      ${PROJECT_SOURCE_DIR}/arch/arm/arm32/bus_space_generic.cc
    LIBS kern_prf tsup_levels_stubs
    HOST ${d}/host/s3c24x0_board.cc)
  zorvex_intr_mask(${name})
  target_compile_definitions(${name} PRIVATE S3C24X0_TEST_CHIP_2440=1)
  target_link_libraries(${name} PRIVATE sim_board_mini2440)
endfunction()
zorvex_s3c2440_ktest(arm_s3c2440_tests ${d}/s3c2440_dma_test.cc ${s}/s3c2440_dma.cc
  ${d}/s3c2440_clk_test.cc ${s}/s3c2440.cc)

# The S3C2440's touch screen, real-time clock and SD interface on the
# ADC, clock and SDI models, the pointer and callout calls recorded.
zorvex_s3c2440_ktest(arm_s3c2440_units_tests ${d}/sstouch_test.cc ${d}/ssrtc_test.cc
  ${d}/sssdi_test.cc ${s}/sssdi.cc
  ${d}/s3c2440_units_env.cc ${s}/sstouch.cc ${s}/ssrtc.cc
  ${PROJECT_SOURCE_DIR}/dev/tpcalib/tpcalib.cc ${PROJECT_SOURCE_DIR}/dev/clock_subr.cc)

# The I2S controller and the MINI2440's UDA1341 glue on the I2S and GPIO
# models, the audio layer's attach recorded.
zorvex_s3c2440_ktest(arm_s3c2440_audio_tests ${d}/ssiis_test.cc ${d}/s3c2440_units_env.cc
  ${s}/ssiis.cc ${PROJECT_SOURCE_DIR}/arch/brimos/mini2440/udassio.cc
  ${PROJECT_SOURCE_DIR}/dev/ic/uda1341.cc ${PROJECT_SOURCE_DIR}/dev/auconv.cc
  ${PROJECT_SOURCE_DIR}/dev/mulaw.cc ${PROJECT_SOURCE_DIR}/dev/aurateconv.cc)

# The UART driver's divisor and line-control rules, and its registers on
# the model's UART 1, over the terminal core.
zorvex_ktest(arm_sscom_tests SOURCES ${d}/sscom_test.cc ${s}/sscom.cc
  LIBS kern_autoconf devsw_none libprop tty_env kern_tty proc_env kern_proc secmodel
    thread_env kern_thread kern_mem mem_km_fixture sync_env kern_sync arch_arm kern_prf
  HOST ${d}/host/s3c24x0_board.cc)
target_link_libraries(arm_sscom_tests PRIVATE sim_board_smdk2410)
