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
    ${CMAKE_SOURCE_DIR}/dev/ic/mc146818.cc ${CMAKE_SOURCE_DIR}/dev/clock_subr.cc
    ${CMAKE_SOURCE_DIR}/kern/subr_extent.cc
    ${CMAKE_SOURCE_DIR}/tests/arch/arm/panic_catch.cc
    ${CMAKE_SOURCE_DIR}/tests/arch/arm/evcnt_stub.cc ${CMAKE_SOURCE_DIR}/arch/arm/arm32/cpu_info.cc
    ${CMAKE_SOURCE_DIR}/arch/arm/arm32/bus_space_generic.cc
    ${CMAKE_SOURCE_DIR}/arch/arm/arm32/bus_space_devmap.cc
  LIBS kern_prf tsup_levels_stubs tsup_bus_dma_stubs
  HOST ${d}/host/ep93xx_board.cc)
zorvex_intr_mask(arm_ep93xx_tests)
target_link_libraries(arm_ep93xx_tests PRIVATE sim_board_ts7200)
# The clock chip's stored dates against python's own calendar.
add_test(NAME mc146818_dates.stored_years_read_as_the_host_s_calendar_has_them
  COMMAND python3 ${d}/host/mc146818_dates_test.py $<TARGET_FILE:arm_ep93xx_tests>)
set_tests_properties(mc146818_dates.stored_years_read_as_the_host_s_calendar_has_them
  PROPERTIES TIMEOUT 120)

# The Ethernet MAC driver on the MAC's model, its queues in the test's RAM.
zorvex_ktest(epe_test
  SOURCES ${d}/epe_test.cc ${CMAKE_SOURCE_DIR}/arch/arm/ep93xx/if_epe.cc
    ${CMAKE_SOURCE_DIR}/tests/net/net_env.cc
  LIBS dev_mii net_if kern_uipc kern_autoconf devsw_none libprop proc_env kern_proc secmodel
    thread_env kern_thread tsup_dma kern_mem mem_km_fixture sync_env kern_sync arch_arm kern_prf
  HOST ${d}/host/epe_mac.cc)
target_link_libraries(epe_test PRIVATE sim_board_ts7200)
