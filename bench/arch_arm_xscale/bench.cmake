# copyin/copyout and the XScale kernels' checksum on the model's XScale
# core, against the host's memcpy and a plain C checksum loop.
zorvex_bench(bench_arch_arm_xscale
  KERNEL ${CMAKE_CURRENT_LIST_DIR}/xscale_work.cc
  HOST ${CMAKE_CURRENT_LIST_DIR}/host/xscale_bench.cc
  LIBS arch_arm_xscale_cksum mem_km_fixture kern_mem sync_env kern_sync arch_arm kern_prf)
target_link_libraries(bench_arch_arm_xscale PRIVATE ktest_kern)

# The i80321's priority levels against the DE2120's pic levels on the same
# loops; the DE2120 side is a peer executable outside bench/, since the
# two models cannot share an image.
zorvex_bench(bench_arch_arm_i80321_spl
  KERNEL ${CMAKE_CURRENT_LIST_DIR}/i80321_spl_work.cc
    ${PROJECT_SOURCE_DIR}/tests/arch/arm/xscale/i80321_env.cc
    ${PROJECT_SOURCE_DIR}/tests/arch/arm/evcnt_stub.cc
    ${PROJECT_SOURCE_DIR}/arch/arm/arm32/cpu_info.cc
  HOST ${CMAKE_CURRENT_LIST_DIR}/host/i80321_spl_bench.cc
  LIBS arch_arm_xscale_i80321 kern_prf tsup_levels_stubs ktest_kern)
zorvex_intr_mask(bench_arch_arm_i80321_spl)
target_link_libraries(bench_arch_arm_i80321_spl PRIVATE sim_i80321)
zorvex_bench(bench_i80321_spl_pic_peer
  KERNEL ${PROJECT_SOURCE_DIR}/bench/arch_arm/spl_work.cc
    ${PROJECT_SOURCE_DIR}/tests/arch/arm/marvell/orion_glue.cc
    ${PROJECT_SOURCE_DIR}/tests/arch/arm/evcnt_stub.cc
  HOST ${CMAKE_CURRENT_LIST_DIR}/host/i80321_spl_bench.cc
  LIBS arch_marvell arch_arm kern_prf ktest_kern)
target_compile_definitions(bench_i80321_spl_pic_peer PRIVATE SPL_PIC_PEER)
set_target_properties(bench_i80321_spl_pic_peer PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench-peers)

# The PXA2x0 DMA controller's copy of 1 MiB against the kernel's memcpy of
# the same buffer.
zorvex_bench(bench_arch_arm_pxa2x0_dma
  KERNEL ${CMAKE_CURRENT_LIST_DIR}/pxa2x0_dma_work.cc
    ${PROJECT_SOURCE_DIR}/arch/arm/xscale/pxa2x0_intr.cc
    ${PROJECT_SOURCE_DIR}/arch/arm/xscale/pxa2x0_space.cc
    ${PROJECT_SOURCE_DIR}/arch/arm/xscale/pxa2x0_dmac.cc
    ${PROJECT_SOURCE_DIR}/arch/arm/xscale/saost.cc
    ${PROJECT_SOURCE_DIR}/tests/arch/arm/xscale/pxa2x0_env.cc
    ${PROJECT_SOURCE_DIR}/tests/arch/arm/xscale/i80321_env.cc
    ${PROJECT_SOURCE_DIR}/tests/arch/arm/panic_catch.cc
    ${PROJECT_SOURCE_DIR}/arch/arm/arm32/cpu_info.cc
    ${PROJECT_SOURCE_DIR}/arch/arm/arm32/bus_space_generic.cc
    ${PROJECT_SOURCE_DIR}/arch/arm/arm32/bus_space_devmap.cc
  HOST ${CMAKE_CURRENT_LIST_DIR}/host/pxa2x0_dma_bench.cc
  LIBS tsup_dma kern_prf tsup_levels_stubs tsup_bus_dma_stubs ktest_kern)
zorvex_intr_mask(bench_arch_arm_pxa2x0_dma)
target_link_libraries(bench_arch_arm_pxa2x0_dma PRIVATE sim_pxa2x0)
