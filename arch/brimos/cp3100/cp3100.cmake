# The CP3100 runs the IQ80321's start-up, set-up, clock start, reset and
# I/O processor attachment unchanged (conf/files.iq80321 attaches it);
# only its display and its PCI interrupt map are its own.
set(d ${PROJECT_SOURCE_DIR}/arch)
zorvex_kernel_library(brimos_cp3100 SOURCES
  ${d}/brimos/iq80321/iq80321_start.cc
  ${d}/brimos/iq80321/iq80321_machdep.cc
  ${d}/brimos/cp3100/cp3100_leds.cc
  ${d}/brimos/iq80321/iq80321_hardclock.cc
  ${d}/brimos/iq80321/iq80321_clock.cc
  ${d}/brimos/cp3100/cp3100_pci.cc
  ${d}/brimos/iopobio/obio_space.cc
  ${d}/arm/arm32/arm32_boot.cc
  ${d}/arm/arm32/arm32_board.cc
  ${d}/arm/arm32/arm32_board_com.cc
  ${d}/arm/arm32/arm32_machdep.cc
  ${d}/arm/arm32/bootconfig.cc
  ${d}/arm/arm32/stubs.cc
  DEPS arch_arm_xscale_i80321 arch_arm_xscale_pmc arch_arm_xscale arch_arm arch_arm_pmap
    dev_com kern_prf libprop dev_pci)
foreach(t brimos_cp3100 brimos_cp3100_image)
  target_compile_definitions(${t} PRIVATE ARM32_KERNEL_PT_COUNT=10)
endforeach()
zorvex_vnode_if_header(brimos_cp3100)
zorvex_intr_mask(brimos_cp3100)
