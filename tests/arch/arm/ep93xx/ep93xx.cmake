# The EP93xx's interrupt controllers, levels and clock on the TS7200
# board's models, built with the mask model of the levels; and the board's
# PLD values, PC/104 bus space and interrupt routing and clock chip.
set(d ${CMAKE_CURRENT_LIST_DIR})
zorvex_ktest(arm_ep93xx_tests
  SOURCES ${d}/ep93xx_intr_test.cc ${d}/ts7200_parts_test.cc ${d}/ep93xx_env.cc
    ${CMAKE_SOURCE_DIR}/arch/arm/ep93xx/ep93xx_intr.cc
    ${CMAKE_SOURCE_DIR}/arch/arm/ep93xx/ep93xx_space.cc
    ${CMAKE_SOURCE_DIR}/arch/arm/ep93xx/epclk.cc
    ${CMAKE_SOURCE_DIR}/arch/arm/ep93xx/epgpio.cc
    ${CMAKE_SOURCE_DIR}/arch/brimos/ts7200/tspld.cc
    ${CMAKE_SOURCE_DIR}/arch/brimos/ts7200/isa_io.cc
    ${CMAKE_SOURCE_DIR}/dev/ic/mc146818.cc
    ${CMAKE_SOURCE_DIR}/kern/subr_extent.cc
    ${CMAKE_SOURCE_DIR}/tests/arch/arm/panic_catch.cc
    ${CMAKE_SOURCE_DIR}/tests/arch/arm/evcnt_stub.cc ${CMAKE_SOURCE_DIR}/arch/arm/arm32/cpu_info.cc
    ${CMAKE_SOURCE_DIR}/arch/arm/arm32/bus_space_generic.cc
    ${CMAKE_SOURCE_DIR}/arch/arm/arm32/bus_space_devmap.cc
  LIBS kern_prf tsup_levels_stubs tsup_bus_dma_stubs
  HOST ${d}/host/ep93xx_board.cc)
zorvex_intr_mask(arm_ep93xx_tests)
target_link_libraries(arm_ep93xx_tests PRIVATE sim_board_ts7200)
