# The GEMINI's start-up code, console, memory check and reset, with the
# ARM port's machine-dependent services its images take; conf/std.gemini
# names this library for its images.
set(d ${PROJECT_SOURCE_DIR}/arch)
zorvex_kernel_library(brimos_gemini SOURCES
  ${d}/brimos/gemini/gemini_start.cc
  ${d}/brimos/gemini/gemini_machdep.cc
  ${d}/arm/arm32/arm32_boot.cc
  ${d}/arm/arm32/arm32_board.cc
  ${d}/arm/arm32/arm32_machdep.cc
  ${d}/arm/arm32/bootconfig.cc
  ${d}/arm/arm32/stubs.cc
  DEPS arch_gemini arch_arm_fa526 arch_arm arch_arm_pmap dev_com kern_prf libprop)
zorvex_vnode_if_header(brimos_gemini)
