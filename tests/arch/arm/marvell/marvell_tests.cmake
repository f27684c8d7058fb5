# The Marvell Orion SoC core: SoC bus and windows, interrupt controllers,
# clocks and timers, on the DE2120's SoC model.
set(d ${CMAKE_CURRENT_LIST_DIR})
zorvex_ktest(orion_tests
  SOURCES ${d}/orion_glue.cc ${d}/orion_soc_test.cc ${d}/orion_intr_test.cc
    ${d}/orion_tmr_test.cc ${d}/../evcnt_stub.cc
  LIBS arch_marvell arch_arm kern_prf)
zorvex_host_test(orion_model_test SOURCES ${d}/host/orion_model_test.cc LIBS sim_boards)
