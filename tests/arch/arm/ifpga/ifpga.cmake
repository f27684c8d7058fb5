# The Integrator FPGA's interrupt model and clocks on its bus model, and
# its PCI chipset operations and DMA tag.
set(d ${CMAKE_CURRENT_LIST_DIR})
zorvex_ktest(arm_ifpga_tests
  SOURCES ${d}/ifpga_test.cc ${d}/ifpga_pci_test.cc
    ${PROJECT_SOURCE_DIR}/arch/arm/ifpga/ifpga_intr.cc
    ${PROJECT_SOURCE_DIR}/arch/arm/ifpga/ifpga_pci.cc
    ${PROJECT_SOURCE_DIR}/arch/arm/arm32/bootconfig.cc
    ${PROJECT_SOURCE_DIR}/tests/arch/arm/panic_catch.cc
    ${PROJECT_SOURCE_DIR}/arch/arm/ifpga/ifpga_clock.cc
    ${PROJECT_SOURCE_DIR}/tests/arch/arm/evcnt_stub.cc
    ${PROJECT_SOURCE_DIR}/arch/arm/arm32/cpu_info.cc
  LIBS kern_prf tsup_levels_stubs tsup_bus_dma_stubs
  HOST ${d}/host/integrator_bus.cc)
zorvex_intr_mask(arm_ifpga_tests)
target_link_libraries(arm_ifpga_tests PRIVATE sim_board_integrator)
