# The Integrator's start-up code, console and reset, with the ARM port's
# machine-dependent services its images take; conf/std.integrator names
# this library for its images.
set(d ${PROJECT_SOURCE_DIR}/arch)
zorvex_kernel_library(brimos_integrator SOURCES
  ${d}/brimos/integrator/integrator_machdep.cc
  ${d}/arm/arm32/arm32_boot.cc
  ${d}/arm/arm32/arm32_board.cc
  ${d}/arm/arm32/arm32_machdep.cc
  ${d}/arm/arm32/bootconfig.cc
  ${d}/arm/arm32/stubs.cc
  DEPS arch_ifpga arch_arm arch_arm_pmap dev_plcom kern_prf libprop)
zorvex_vnode_if_header(brimos_integrator)
zorvex_intr_mask(brimos_integrator)
# The board model's stand-in disk at mainbus, which conf/files.integrator
# attaches.
zorvex_kernel_library(brimos_integrator_disk SOURCES ${d}/brimos/integrator/integrator_disk.cc
  DEPS dev_wdc_taskfile arch_arm_mainbus)
zorvex_intr_mask(brimos_integrator_disk)
