# The Marvell Orion SoC core: SoC bus and windows, interrupt controllers,
# clocks and timers, on the DE2120's SoC model.
set(d ${CMAKE_CURRENT_LIST_DIR})
zorvex_ktest(orion_tests
  SOURCES ${d}/orion_glue.cc ${d}/orion_soc_test.cc ${d}/orion_intr_test.cc
    ${d}/orion_tmr_test.cc ${d}/../evcnt_stub.cc
  LIBS arch_marvell arch_arm kern_prf)
zorvex_expect_failure(orion_soc.a_register_nothing_answers_is_a_bus_error
  "panic: bus_space: bus error reading 0xf10f0040"
  $<TARGET_FILE:orion_tests> --gtest_also_run_disabled_tests
  --gtest_filter=orion_soc.DISABLED_a_register_nothing_answers_is_a_bus_error)
zorvex_host_test(orion_model_test SOURCES ${d}/host/orion_model_test.cc LIBS sim_boards)

# The Kirkwood's interrupt controller, clocks and real-time clock on the
# SheevaPlug's model.
zorvex_ktest(kirkwood_tests
  SOURCES ${d}/kirkwood_test.cc ${d}/kirkwood_glue.cc ${d}/orion_glue.cc
    ${PROJECT_SOURCE_DIR}/arch/arm/marvell/mvsocrtc.cc ${d}/../evcnt_stub.cc ${d}/../panic_catch.cc
  LIBS arch_marvell arch_arm kern_prf
  HOST ${d}/host/kirkwood_board.cc)
zorvex_link_whole(kirkwood_tests sim_board_sheevaplug)

# The Kirkwood's SD host against its model with a memory card.
zorvex_ktest(mvsdio_tests
  SOURCES ${d}/mvsdio_test.cc ${d}/kirkwood_glue.cc
    ${PROJECT_SOURCE_DIR}/arch/arm/marvell/mvsdio.cc
  LIBS arch_marvell kern_autoconf devsw_none libprop proc_env kern_proc secmodel thread_env
    kern_thread kern_mem mem_km_fixture sync_env kern_sync arch_arm kern_prf
  HOST ${d}/host/mvsdio_card.cc)
zorvex_link_whole(mvsdio_tests sim_board_sheevaplug)
