# The shared GPIO interrupt of pins 2 and up on the PXA2x0 model, over
# stand-ins for the pmap.
set(XSCALE_TEST_DIR ${CMAKE_CURRENT_LIST_DIR})
zorvex_ktest(arm_pxa2x0_gpio_dispatch_tests
  SOURCES ${XSCALE_TEST_DIR}/pxa2x0_gpio_dispatch_test.cc
    ${CMAKE_SOURCE_DIR}/arch/arm/xscale/pxa2x0_gpio_dispatch.cc
    ${XSCALE_TEST_DIR}/pxa2x0_env.cc ${XSCALE_TEST_DIR}/pxa2x0_env_fresh.cc
    ${XSCALE_TEST_DIR}/i80321_env.cc
    ${CMAKE_SOURCE_DIR}/tests/arch/arm/panic_catch.cc
    ${CMAKE_SOURCE_DIR}/arch/arm/arm32/cpu_info.cc
    ${CMAKE_SOURCE_DIR}/arch/arm/arm32/bus_space_generic.cc
    ${CMAKE_SOURCE_DIR}/arch/arm/arm32/bus_space_devmap.cc
  LIBS arch_arm_xscale_pxa2x0 kern_prf tsup_levels_stubs tsup_bus_dma_stubs
  HOST ${XSCALE_TEST_DIR}/host/pxa2x0_board.cc)
zorvex_intr_mask(arm_pxa2x0_gpio_dispatch_tests)
target_link_libraries(arm_pxa2x0_gpio_dispatch_tests PRIVATE sim_pxa2x0 sim_board_twintail)
