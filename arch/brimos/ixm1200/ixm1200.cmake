# The IXM1200's start-up code, initarm, console, reboot and PCI interrupt
# routing, with the ARM port's machine-dependent services its images
# take; conf/std.ixm1200 names this library for its images.
set(d ${PROJECT_SOURCE_DIR}/arch)
zorvex_kernel_library(brimos_ixm1200 SOURCES
  ${d}/brimos/ixm1200/ixm1200_start.cc
  ${d}/brimos/ixm1200/ixm1200_machdep.cc
  ${d}/brimos/ixm1200/ixm1200_pci.cc
  ${d}/arm/arm32/arm32_boot.cc
  ${d}/arm/arm32/arm32_board.cc
  ${d}/arm/arm32/arm32_machdep.cc
  ${d}/arm/arm32/bootconfig.cc
  ${d}/arm/arm32/stubs.cc
  DEPS arch_ixp12x0 arch_ixp12x0_autoconf arch_arm_sa1 arch_arm arch_arm_pmap kern_prf
    libprop)
zorvex_vnode_if_header(brimos_ixm1200)
zorvex_intr_mask(brimos_ixm1200)
