# Priority-level changes and interrupts on the DE2120's levels: a raise and
# its splx, an interrupt taken at once, one held and run at the lowering.
zorvex_bench(bench_arch_arm_spl
  KERNEL ${CMAKE_CURRENT_LIST_DIR}/spl_work.cc
    ${PROJECT_SOURCE_DIR}/tests/arch/arm/marvell/orion_glue.cc
    ${PROJECT_SOURCE_DIR}/tests/arch/arm/evcnt_stub.cc
  HOST ${CMAKE_CURRENT_LIST_DIR}/host/spl_bench.cc
  LIBS arch_marvell arch_arm kern_prf ktest_kern)
