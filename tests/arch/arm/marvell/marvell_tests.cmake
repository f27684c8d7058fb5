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
