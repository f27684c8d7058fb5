# The SMDK2800's start-up code, console, PCI DMA tag and reset, with the
# ARM port's machine-dependent services its images take; conf/std.smdk2800
# names this library for its images.
set(d ${PROJECT_SOURCE_DIR}/arch)
zorvex_arm32_board(brimos_smdk2800 MASK SOURCES
  ${d}/brimos/smdk2800/smdk2800_start.cc
  ${d}/brimos/smdk2800/smdk2800_machdep.cc
  DEPS arch_s3c2800 arch_s3c2800_sscom arch_arm arch_arm_pmap kern_prf libprop)

# The board model's stand-in disk at mainbus, which conf/files.smdk2800
# attaches.
zorvex_board_library(brimos_smdk2800_disk MASK SOURCES ${d}/brimos/smdk2800/smdk2800_disk.cc
  DEPS dev_wdc_taskfile arch_arm_mainbus)
