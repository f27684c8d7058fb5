# The XScale core's CPU functions and page-table part on the model's
# XScale core.
set(XSCALE_TEST_DIR ${CMAKE_CURRENT_LIST_DIR})
zorvex_ktest(arm_xscale_tests
  SOURCES ${XSCALE_TEST_DIR}/xscale_cpufunc_test.cc ${XSCALE_TEST_DIR}/xscale_pmap_test.cc
    ${XSCALE_TEST_DIR}/xscale_cksum_test.cc ${XSCALE_TEST_DIR}/xscale_copy_test.cc ${CMAKE_SOURCE_DIR}/tests/arch/arm/panic_catch.cc
    ${CMAKE_SOURCE_DIR}/arch/arm/arm32/bootconfig.cc ${CMAKE_SOURCE_DIR}/tests/arch/arm/pmap_env.cc
  LIBS pmap_fixture arch_arm_xscale arch_arm_xscale_cksum arch_arm_pmap arch_arm mem_km_fixture kern_mem sync_env kern_sync
    kern_prf
  HOST ${XSCALE_TEST_DIR}/host/xscale_core.cc ${XSCALE_TEST_DIR}/host/cksum_oracle.cc)
target_compile_definitions(arm_xscale_tests PRIVATE
  ZORVEX_CKSUM_ORACLE="${XSCALE_TEST_DIR}/host/rfc1071.py")

# The trap program over the real VM system and pmap on the XScale core.
include(${CMAKE_SOURCE_DIR}/tests/userprog/userprog.cmake)
if(ZORVEX_ARM_CC)
  set(ARM_TEST_DIR_X ${CMAKE_SOURCE_DIR}/tests/arch/arm)
  zorvex_ktest(arm_xscale_trap_vm_tests
    SOURCES ${XSCALE_TEST_DIR}/xscale_trap_vm_test.cc ${ARM_TEST_DIR_X}/trap_env_vm.cc
      ${ARM_TEST_DIR_X}/trap_run.cc ${ARM_TEST_DIR_X}/trap_image.cc
    LIBS arch_arm_trap kern_syscall uvm_env pmap_fixture uvm libprop arch_arm_xscale arch_arm_pmap
      kern_thread kern_mem sync_env kern_lockobj kern_sync arch_arm kern_prf
    HOST ${ARM_TEST_DIR_X}/host/trap_prog.cc ${XSCALE_TEST_DIR}/host/xscale_core.cc)
  target_compile_definitions(arm_xscale_trap_vm_tests PRIVATE
    ZORVEX_USERPROG_DIR="${ZORVEX_USERPROG_DIR}")
  add_dependencies(arm_xscale_trap_vm_tests userprog_trap)
endif()

# fork and wait4 from an ARM program on the XScale core.
if(ZORVEX_ARM_CC AND EXISTS ${PROJECT_SOURCE_DIR}/kern/vfs.cmake)
  set(SIG_TEST_DIR_X ${CMAKE_SOURCE_DIR}/tests/kern/sig)
  zorvex_ktest(arm_xscale_proc_tests
    SOURCES ${XSCALE_TEST_DIR}/xscale_proc_test.cc ${SIG_TEST_DIR_X}/proc_arm_env.cc
      ${SIG_TEST_DIR_X}/tmpfs_prog.cc ${ARM_TEST_DIR_X}/trap_env_vm.cc ${ARM_TEST_DIR_X}/trap_image.cc
    LIBS kern_exec_vfs kern_exec kern_sig arch_arm_trap tmpfs_env vfs_syscalls tmpfs kern_syscall uvm_mmap
      kern_vfs devsw_none kern_autoconf
      kern_proc secmodel uvm_env pmap_fixture uvm libprop arch_arm_xscale arch_arm_pmap kern_thread
      kern_mem sync_env kern_lockobj kern_sync arch_arm kern_prf
    HOST ${ARM_TEST_DIR_X}/host/trap_prog.cc ${SIG_TEST_DIR_X}/host/exec_file.cc
      ${XSCALE_TEST_DIR}/host/xscale_core.cc)
  target_compile_definitions(arm_xscale_proc_tests PRIVATE
    ZORVEX_USERPROG_DIR="${ZORVEX_USERPROG_DIR}")
  add_dependencies(arm_xscale_proc_tests userprog_procprog)
endif()

# The i80321's interrupt unit, priority levels and core timers on the
# model's coprocessor-6 units, built with the mask model of the levels.
zorvex_ktest(arm_i80321_tests
  SOURCES ${XSCALE_TEST_DIR}/i80321_icu_test.cc ${XSCALE_TEST_DIR}/i80321_timer_test.cc
    ${XSCALE_TEST_DIR}/i80321_env.cc ${CMAKE_SOURCE_DIR}/tests/arch/arm/panic_catch.cc
    ${CMAKE_SOURCE_DIR}/tests/arch/arm/evcnt_stub.cc ${CMAKE_SOURCE_DIR}/arch/arm/arm32/cpu_info.cc
  LIBS arch_arm_xscale_i80321 kern_prf tsup_levels_stubs
  HOST ${XSCALE_TEST_DIR}/host/i80321_board.cc)
zorvex_intr_mask(arm_i80321_tests)
target_link_libraries(arm_i80321_tests PRIVATE sim_i80321)

# The I/O processor's attachment, memory controller, PCI host bridge, bus
# space and I2C units on the model's register block, over stand-ins for
# the pmap, autoconfiguration and the PCI bus configuration.
zorvex_ktest(arm_i80321_iop_tests
  SOURCES ${XSCALE_TEST_DIR}/i80321_iop_test.cc ${XSCALE_TEST_DIR}/i80321_pci_test.cc
    ${XSCALE_TEST_DIR}/iopiic_test.cc
    ${XSCALE_TEST_DIR}/i80321_iop_env.cc ${XSCALE_TEST_DIR}/i80321_env.cc
    ${XSCALE_TEST_DIR}/i80321_pciconf_standin.cc
    ${CMAKE_SOURCE_DIR}/tests/arch/arm/panic_catch.cc
    ${CMAKE_SOURCE_DIR}/tests/arch/arm/evcnt_stub.cc ${CMAKE_SOURCE_DIR}/arch/arm/arm32/cpu_info.cc
    ${CMAKE_SOURCE_DIR}/arch/arm/arm32/bus_space_generic.cc
    ${CMAKE_SOURCE_DIR}/dev/i2c/i2c_exec.cc
  LIBS arch_arm_xscale_i80321_iop arch_arm_xscale_i80321 kern_prf tsup_levels_stubs
    tsup_bus_dma_stubs
  HOST ${XSCALE_TEST_DIR}/host/i80321_board.cc)
zorvex_intr_mask(arm_i80321_iop_tests)
target_link_libraries(arm_i80321_iop_tests PRIVATE sim_i80321)

# The bridge under the PCI core's own bus configuration and the kernel's
# extents: resources assigned through its configuration cycles.
zorvex_ktest(arm_i80321_pciconf_tests
  SOURCES ${XSCALE_TEST_DIR}/i80321_pciconf_test.cc
    ${XSCALE_TEST_DIR}/i80321_iop_env.cc ${XSCALE_TEST_DIR}/i80321_env.cc
    ${XSCALE_TEST_DIR}/i80321_pciconf_env.cc
    ${CMAKE_SOURCE_DIR}/tests/arch/arm/evcnt_stub.cc ${CMAKE_SOURCE_DIR}/arch/arm/arm32/cpu_info.cc
    ${CMAKE_SOURCE_DIR}/arch/arm/arm32/bus_space_generic.cc
    ${CMAKE_SOURCE_DIR}/dev/pci/pciconf.cc ${CMAKE_SOURCE_DIR}/kern/subr_extent.cc
  LIBS arch_arm_xscale_i80321_iop arch_arm_xscale_i80321 kern_prf tsup_levels_stubs
    tsup_bus_dma_stubs
  HOST ${XSCALE_TEST_DIR}/host/i80321_board.cc)
zorvex_intr_mask(arm_i80321_pciconf_tests)
target_link_libraries(arm_i80321_pciconf_tests PRIVATE sim_i80321)

# The serial driver built with the mask model of the levels, as the SoC's
# drivers and their tests are: the twin a mask-model image takes is made
# from the image build (zorvex_mask_copy), this one from the test build.
get_target_property(com_srcs dev_com SOURCES)
get_target_property(com_opts dev_com COMPILE_OPTIONS)
add_library(dev_com_ktest_mask STATIC EXCLUDE_FROM_ALL ${com_srcs})
target_compile_options(dev_com_ktest_mask PRIVATE ${com_opts})
zorvex_intr_mask(dev_com_ktest_mask)

# The PXA2x0 SoC's units on the model, over stand-ins for the pmap.
zorvex_ktest(arm_pxa2x0_tests
  SOURCES ${XSCALE_TEST_DIR}/pxa2x0_intr_test.cc ${XSCALE_TEST_DIR}/saost_test.cc
    ${XSCALE_TEST_DIR}/pxa2x0_bus_test.cc ${XSCALE_TEST_DIR}/pxa2x0_gpio_test.cc
    ${XSCALE_TEST_DIR}/pxa2x0_dmac_test.cc ${XSCALE_TEST_DIR}/pxa2x0_dmover_test.cc
    ${XSCALE_TEST_DIR}/pxauart_test.cc
    ${CMAKE_SOURCE_DIR}/tests/arch/brimos/g42xxeb/obio_test.cc
    ${CMAKE_SOURCE_DIR}/arch/brimos/g42xxeb/obio.cc
    ${CMAKE_SOURCE_DIR}/tests/arch/brimos/g42xxeb/kmkbd_test.cc
    ${CMAKE_SOURCE_DIR}/arch/brimos/g42xxeb/kmkbd.cc
    ${CMAKE_SOURCE_DIR}/tests/arch/brimos/g42xxeb/opio_test.cc
    ${CMAKE_SOURCE_DIR}/arch/brimos/g42xxeb/opio.cc
    ${XSCALE_TEST_DIR}/pxa2x0_env.cc ${XSCALE_TEST_DIR}/pxa2x0_env_fresh.cc
    ${XSCALE_TEST_DIR}/i80321_env.cc
    ${CMAKE_SOURCE_DIR}/tests/arch/arm/panic_catch.cc
    ${CMAKE_SOURCE_DIR}/arch/arm/arm32/cpu_info.cc
    ${CMAKE_SOURCE_DIR}/arch/arm/arm32/bus_space_generic.cc
    ${CMAKE_SOURCE_DIR}/arch/arm/arm32/bus_space_devmap.cc
  LIBS arch_arm_xscale_pxa2x0_dmover arch_arm_xscale_pxauart arch_arm_xscale_pxa2x0 dev_com_ktest_mask tsup_dma kern_prf tsup_levels_stubs
    tsup_bus_dma_stubs
  HOST ${XSCALE_TEST_DIR}/host/pxa2x0_board.cc)
zorvex_intr_mask(arm_pxa2x0_tests)
target_link_libraries(arm_pxa2x0_tests PRIVATE sim_pxa2x0 sim_board_twintail)
# The LCD controller on the model's, painting through the raster
# operations. Apart: the font registry lives in kernel memory, which each
# test's new machine takes away, so these run one to a process.
zorvex_ktest(arm_pxa2x0_lcd_tests
  SOURCES ${XSCALE_TEST_DIR}/pxa2x0_lcd_test.cc ${XSCALE_TEST_DIR}/pxa2x0_units_standin.cc
    ${XSCALE_TEST_DIR}/pxa2x0_env.cc ${XSCALE_TEST_DIR}/pxa2x0_env_fresh.cc
    ${XSCALE_TEST_DIR}/i80321_env.cc
    ${CMAKE_SOURCE_DIR}/tests/arch/arm/panic_catch.cc
    ${CMAKE_SOURCE_DIR}/arch/arm/arm32/cpu_info.cc
    ${CMAKE_SOURCE_DIR}/arch/arm/arm32/bus_space_generic.cc
    ${CMAKE_SOURCE_DIR}/arch/arm/arm32/bus_space_devmap.cc
  LIBS arch_arm_xscale_pxa2x0_lcd dev_rasops dev_wsfont arch_arm_xscale_pxa2x0 tsup_dma kern_prf
    tsup_levels_stubs tsup_bus_dma_stubs
  HOST ${XSCALE_TEST_DIR}/host/pxa2x0_board.cc)
zorvex_intr_mask(arm_pxa2x0_lcd_tests)
target_link_libraries(arm_pxa2x0_lcd_tests PRIVATE sim_pxa2x0 sim_board_twintail)

# The AC'97 controller and its codec on the SoC model's, the audio
# layer's attach recorded.
zorvex_ktest(arm_pxaacu_tests
  SOURCES ${XSCALE_TEST_DIR}/pxaacu_test.cc ${XSCALE_TEST_DIR}/pxa2x0_units_standin.cc
    ${CMAKE_SOURCE_DIR}/arch/arm/xscale/pxa2x0_ac97.cc
    ${CMAKE_SOURCE_DIR}/dev/ic/ac97.cc ${CMAKE_SOURCE_DIR}/dev/ic/ac97_codecid.cc
    ${CMAKE_SOURCE_DIR}/dev/auconv.cc ${CMAKE_SOURCE_DIR}/dev/mulaw.cc
    ${CMAKE_SOURCE_DIR}/dev/aurateconv.cc
    ${XSCALE_TEST_DIR}/pxa2x0_env.cc ${XSCALE_TEST_DIR}/pxa2x0_env_fresh.cc
    ${XSCALE_TEST_DIR}/i80321_env.cc
    ${CMAKE_SOURCE_DIR}/tests/arch/arm/panic_catch.cc
    ${CMAKE_SOURCE_DIR}/arch/arm/arm32/cpu_info.cc
    ${CMAKE_SOURCE_DIR}/arch/arm/arm32/bus_space_generic.cc
    ${CMAKE_SOURCE_DIR}/arch/arm/arm32/bus_space_devmap.cc
  LIBS arch_arm_xscale_pxa2x0 tsup_dma kern_prf tsup_levels_stubs tsup_bus_dma_stubs
  HOST ${XSCALE_TEST_DIR}/host/pxa2x0_board.cc)
zorvex_intr_mask(arm_pxaacu_tests)
target_link_libraries(arm_pxaacu_tests PRIVATE sim_pxa2x0 sim_board_twintail)
# The real-time clock as the time-of-day clock on the SoC model's, its
# calendar registers against python's calendar.
zorvex_ktest(arm_pxartc_tests
  SOURCES ${XSCALE_TEST_DIR}/pxartc_test.cc ${XSCALE_TEST_DIR}/pxa2x0_units_standin.cc
    ${CMAKE_SOURCE_DIR}/arch/arm/xscale/pxartc.cc ${CMAKE_SOURCE_DIR}/dev/clock_subr.cc
    ${XSCALE_TEST_DIR}/pxa2x0_env.cc ${XSCALE_TEST_DIR}/pxa2x0_env_fresh.cc
    ${XSCALE_TEST_DIR}/i80321_env.cc
    ${CMAKE_SOURCE_DIR}/tests/arch/arm/panic_catch.cc
    ${CMAKE_SOURCE_DIR}/arch/arm/arm32/cpu_info.cc
    ${CMAKE_SOURCE_DIR}/arch/arm/arm32/bus_space_generic.cc
    ${CMAKE_SOURCE_DIR}/arch/arm/arm32/bus_space_devmap.cc
  LIBS arch_arm_xscale_pxa2x0 tsup_dma kern_prf tsup_levels_stubs tsup_bus_dma_stubs
  HOST ${XSCALE_TEST_DIR}/host/pxa2x0_board.cc ${XSCALE_TEST_DIR}/host/calendar_oracle.cc)
zorvex_intr_mask(arm_pxartc_tests)
target_link_libraries(arm_pxartc_tests PRIVATE sim_pxa2x0 sim_board_twintail)
target_compile_definitions(arm_pxartc_tests PRIVATE
  ZORVEX_CALENDAR_ORACLE="${XSCALE_TEST_DIR}/host/rtc_calendar.py")
# The PXA27x's USB device controller on the SoC model's.
zorvex_ktest(arm_pxaudc_tests
  SOURCES ${XSCALE_TEST_DIR}/pxaudc_test.cc ${XSCALE_TEST_DIR}/pxa2x0_units_standin.cc
    ${CMAKE_SOURCE_DIR}/arch/arm/xscale/pxa27x_udc.cc
    ${XSCALE_TEST_DIR}/pxa2x0_env.cc ${XSCALE_TEST_DIR}/pxa2x0_env_fresh.cc
    ${XSCALE_TEST_DIR}/i80321_env.cc
    ${CMAKE_SOURCE_DIR}/tests/arch/arm/panic_catch.cc
    ${CMAKE_SOURCE_DIR}/arch/arm/arm32/cpu_info.cc
    ${CMAKE_SOURCE_DIR}/arch/arm/arm32/bus_space_generic.cc
    ${CMAKE_SOURCE_DIR}/arch/arm/arm32/bus_space_devmap.cc
  LIBS arch_arm_xscale_pxa2x0 tsup_dma kern_prf tsup_levels_stubs tsup_bus_dma_stubs
  HOST ${XSCALE_TEST_DIR}/host/pxa2x0_board.cc)
zorvex_intr_mask(arm_pxaudc_tests)
target_link_libraries(arm_pxaudc_tests PRIVATE sim_pxa2x0 sim_board_twintail)
# The MMC host moving sectors by DMA on the SoC's DMA controller, over
# a card of numbered blocks.
zorvex_ktest(pxamci_dma_test
  SOURCES ${XSCALE_TEST_DIR}/pxamci_dma_test.cc ${XSCALE_TEST_DIR}/pxa2x0_units_standin.cc
    ${CMAKE_SOURCE_DIR}/arch/arm/xscale/pxamci.cc
    ${XSCALE_TEST_DIR}/pxa2x0_env.cc ${XSCALE_TEST_DIR}/pxa2x0_env_fresh.cc
    ${XSCALE_TEST_DIR}/i80321_env.cc
    ${CMAKE_SOURCE_DIR}/tests/arch/arm/panic_catch.cc
    ${CMAKE_SOURCE_DIR}/arch/arm/arm32/cpu_info.cc
    ${CMAKE_SOURCE_DIR}/arch/arm/arm32/bus_space_generic.cc
    ${CMAKE_SOURCE_DIR}/arch/arm/arm32/bus_space_devmap.cc
  LIBS arch_arm_xscale_pxa2x0 tsup_dma kern_prf tsup_levels_stubs tsup_bus_dma_stubs
  HOST ${XSCALE_TEST_DIR}/host/pxa2x0_board.cc ${XSCALE_TEST_DIR}/host/pxamci_card.cc)
zorvex_intr_mask(pxamci_dma_test)
target_link_libraries(pxamci_dma_test PRIVATE sim_pxa2x0 sim_board_twintail)
add_test(NAME pxaacu_wav.the_played_ring_is_in_the_wav
  COMMAND python3 ${XSCALE_TEST_DIR}/host/pxaacu_wav_test.py $<TARGET_FILE:arm_pxaacu_tests>)
set_tests_properties(pxaacu_wav.the_played_ring_is_in_the_wav PROPERTIES TIMEOUT 120)
# The PXA2x0 socket layer's card-memory windows.
zorvex_ktest(arm_pxapcic_tests SOURCES ${XSCALE_TEST_DIR}/pxa2x0_pcic_test.cc
  LIBS arch_arm_xscale_pxa2x0_pcic dev_pcmcia kern_autoconf libprop thread_env kern_thread kern_mem
    mem_km_fixture sync_env kern_sync arch_arm kern_prf devsw_none tsup_proc kern_proc
    secmodel)
zorvex_intr_mask(arm_pxapcic_tests)
