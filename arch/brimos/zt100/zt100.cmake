# The ZT100 test board's start-up code, levels, clock and console, with the
# ARM port's machine-dependent services its images take; conf/ZT100 names
# this library for its images.
set(d ${PROJECT_SOURCE_DIR}/arch)
zorvex_kernel_library(brimos_zt100 SOURCES
  ${d}/brimos/zt100/zt100_machdep.cc
  ${d}/brimos/zt100/zt100_intr.cc
  ${d}/brimos/zt100/zt100_cons.cc
  ${d}/arm/arm32/arm32_boot.cc
  ${d}/arm/arm32/arm32_board.cc
  ${d}/arm/arm32/arm32_machdep.cc
  ${d}/arm/arm32/bootconfig.cc
  ${d}/arm/arm32/stubs.cc
  DEPS arch_arm arch_arm_pmap dev_com kern_prf libprop)
zorvex_vnode_if_header(brimos_zt100)
zorvex_intr_mask(brimos_zt100)
# Its devices at mainbus, which conf/files.zt100 attaches.
zorvex_kernel_library(brimos_zt100_devs SOURCES ${d}/brimos/zt100/zt100_devs.cc
  DEPS dev_com_tty dev_ata dev_wdc_taskfile arch_arm_mainbus)
zorvex_intr_mask(brimos_zt100_devs)
