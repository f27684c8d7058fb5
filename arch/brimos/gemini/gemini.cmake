# The GEMINI's start-up code, console, memory check and reset, with the
# ARM port's machine-dependent services its images take; conf/std.gemini
# names this library for its images.
set(d ${PROJECT_SOURCE_DIR}/arch)
zorvex_arm32_board(brimos_gemini SOURCES
  ${d}/brimos/gemini/gemini_start.cc
  ${d}/brimos/gemini/gemini_machdep.cc
  DEPS arch_gemini arch_arm_fa526 arch_arm arch_arm_pmap dev_com kern_prf libprop)
