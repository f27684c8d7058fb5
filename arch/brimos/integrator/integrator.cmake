# The Integrator's start-up code, console and reset, with the ARM port's
# machine-dependent services its images take; conf/std.integrator names
# this library for its images.
set(d ${PROJECT_SOURCE_DIR}/arch)
zorvex_arm32_board(brimos_integrator MASK SOURCES
  ${d}/brimos/integrator/integrator_machdep.cc
  DEPS arch_ifpga arch_arm arch_arm_pmap dev_plcom kern_prf libprop)
# The board model's stand-in disk at mainbus, which conf/files.integrator
# attaches.
zorvex_board_library(brimos_integrator_disk MASK SOURCES ${d}/brimos/integrator/integrator_disk.cc
  DEPS dev_wdc_taskfile arch_arm_mainbus)
