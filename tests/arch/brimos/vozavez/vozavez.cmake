# The VOZAVEZ image on its simulated module: the boot in order with the
# serial number from the flash, the SDRAM probe by CPU generation, the
# loader's two argument forms and the console they choose, the
# expansion boards' pin set-up, the AC'97 codec named over the link, the
# message ring clear of lwp0's u-area; with
# a root image, the first program from the card in the MMC slot.
set(args $<TARGET_FILE:zorvex-VOZAVEZ>)
if(ZORVEX_ROOT_IMAGE)
  list(APPEND args ${ZORVEX_ROOT_IMAGE})
endif()
add_test(NAME vozavez_image.boots_to_the_first_program
  COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/host/vozavez_boot_test.py ${args})
set_tests_properties(vozavez_image.boots_to_the_first_program PROPERTIES TIMEOUT 300)

# A program's tone through /dev/audio, read back from the AC'97
# controller model's WAV file.
if(ZORVEX_ROOT_IMAGE)
  zorvex_userprog(vozavezaudio ARM ${PROJECT_SOURCE_DIR}/tests/userprog/vozavez_audio_prog.c)
  add_test(NAME vozavez_image.a_programs_tone_in_the_wav
    COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/host/vozavez_audio_test.py
      $<TARGET_FILE:zorvex-VOZAVEZ> ${ZORVEX_USERPROG_DIR}/vozavezaudio.zorvex.elf
      ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh)
  set_tests_properties(vozavez_image.a_programs_tone_in_the_wav PROPERTIES TIMEOUT 300)
endif()

# The CompactFlash socket on the booted module: a serial card present at
# boot attached once, removal, a pull and push within the settling sleep
# and insertion while the diskless root waits on DHCP nobody answers.
function(zorvex_vozavez_pcic_test)
  if(NOT TARGET zorvex-VOZAVEZ-sm0)
    return()
  endif()
  add_test(NAME vozavez_board.cf_socket_attaches_at_boot_and_on_insertion
    COMMAND python3 ${PROJECT_SOURCE_DIR}/tests/arch/brimos/vozavez/host/vozavez_pcic_board_test.py
      $<TARGET_FILE:zorvex-VOZAVEZ-sm0>)
  set_tests_properties(vozavez_board.cf_socket_attaches_at_boot_and_on_insertion
    PROPERTIES TIMEOUT 300)
endfunction()
cmake_language(DEFER CALL zorvex_vozavez_pcic_test)

# The module's I2C unit and its controller record on the SoC model's,
# with a clock chip on the bus.
set(XSCALE_TEST_DIR_V ${PROJECT_SOURCE_DIR}/tests/arch/arm/xscale)
zorvex_ktest(vozavez_gxiic_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/gxiic_test.cc ${XSCALE_TEST_DIR_V}/pxa2x0_units_standin.cc
    ${PROJECT_SOURCE_DIR}/arch/brimos/vozavez/gxiic.cc
    ${PROJECT_SOURCE_DIR}/arch/arm/xscale/pxa2x0_i2c.cc
    ${XSCALE_TEST_DIR_V}/pxa2x0_env.cc ${XSCALE_TEST_DIR_V}/pxa2x0_env_fresh.cc
    ${XSCALE_TEST_DIR_V}/i80321_env.cc
    ${PROJECT_SOURCE_DIR}/tests/arch/arm/panic_catch.cc
    ${PROJECT_SOURCE_DIR}/arch/arm/arm32/cpu_info.cc
    ${PROJECT_SOURCE_DIR}/arch/arm/arm32/bus_space_generic.cc
    ${PROJECT_SOURCE_DIR}/arch/arm/arm32/bus_space_devmap.cc
  LIBS arch_arm_xscale_pxa2x0 tsup_dma kern_prf tsup_levels_stubs
    tsup_bus_dma_stubs
  HOST ${XSCALE_TEST_DIR_V}/host/pxa2x0_board.cc)
zorvex_intr_mask(vozavez_gxiic_tests)
target_link_libraries(vozavez_gxiic_tests PRIVATE sim_pxa2x0 sim_board_twintail)

# The board's device hook on a device record of its own, with the real
# property dictionary.
zorvex_ktest(vozavez_devreg_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/devreg_test.cc
    ${PROJECT_SOURCE_DIR}/arch/brimos/vozavez/vozavez_devreg.cc
  LIBS libprop prop_fixture mem_km_fixture sync_env kern_mem kern_sync arch_arm kern_prf)

# The module's LCD unit on the SoC model's LCD controller.
zorvex_ktest(vozavez_gxlcd_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/gxlcd_test.cc ${XSCALE_TEST_DIR_V}/pxa2x0_units_standin.cc
    ${PROJECT_SOURCE_DIR}/arch/brimos/vozavez/gxlcd.cc
    ${XSCALE_TEST_DIR_V}/pxa2x0_env.cc ${XSCALE_TEST_DIR_V}/pxa2x0_env_fresh.cc
    ${XSCALE_TEST_DIR_V}/i80321_env.cc
    ${PROJECT_SOURCE_DIR}/tests/arch/arm/panic_catch.cc
    ${PROJECT_SOURCE_DIR}/arch/arm/arm32/cpu_info.cc
    ${PROJECT_SOURCE_DIR}/arch/arm/arm32/bus_space_generic.cc
    ${PROJECT_SOURCE_DIR}/arch/arm/arm32/bus_space_devmap.cc
  LIBS arch_arm_xscale_pxa2x0_lcd dev_rasops dev_wsfont arch_arm_xscale_pxa2x0 tsup_dma kern_prf
    tsup_levels_stubs tsup_bus_dma_stubs
  HOST ${XSCALE_TEST_DIR_V}/host/pxa2x0_board.cc)
zorvex_intr_mask(vozavez_gxlcd_tests)
target_link_libraries(vozavez_gxlcd_tests PRIVATE sim_pxa2x0 sim_board_twintail)

# The start-up's reading of the loader's arguments, both forms, and of
# the serial number from a flash model at 0; the module's and the
# expansion boards' pins recorded, the station address, a chip's match.
zorvex_ktest(vozavez_machdep_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/machdep_test.cc ${CMAKE_CURRENT_LIST_DIR}/gxio_test.cc
    ${PROJECT_SOURCE_DIR}/arch/brimos/vozavez/vozavez_machdep.cc
    ${PROJECT_SOURCE_DIR}/arch/brimos/vozavez/gxio.cc
    ${PROJECT_SOURCE_DIR}/tests/arch/brimos/boot_standins.cc
    ${PROJECT_SOURCE_DIR}/tests/arch/arm/evcnt_stub.cc
    ${PROJECT_SOURCE_DIR}/arch/arm/arm32/bootconfig.cc
  LIBS kern_prf
  HOST ${CMAKE_CURRENT_LIST_DIR}/host/machdep_flash.cc)
target_link_libraries(vozavez_machdep_tests PRIVATE sim_board_vozavez)

# The expansion board's CF sockets over recorded pins: the board's
# identification, the sockets kept, the match and the socket back end.
zorvex_ktest(vozavez_gxpcic_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/gxpcic_test.cc
    ${PROJECT_SOURCE_DIR}/arch/brimos/vozavez/gxpcic.cc
    ${PROJECT_SOURCE_DIR}/tests/arch/arm/evcnt_stub.cc
  LIBS kern_prf)

# The start code's SDRAM probe over a memory that wraps at its size.
zorvex_ktest(vozavez_start_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/start_test.cc
    ${PROJECT_SOURCE_DIR}/arch/brimos/vozavez/vozavez_start.cc
    ${PROJECT_SOURCE_DIR}/tests/arch/brimos/boot_standins.cc
    ${PROJECT_SOURCE_DIR}/tests/arch/arm/evcnt_stub.cc
  LIBS kern_prf
  HOST ${CMAKE_CURRENT_LIST_DIR}/host/sdram_wrap.cc)
