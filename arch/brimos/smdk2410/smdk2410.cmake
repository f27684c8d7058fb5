# The SMDK2410's start-up code, console and reset, with the ARM port's
# machine-dependent services its images take; conf/std.smdk2410 names this
# library for its images.
set(d ${PROJECT_SOURCE_DIR}/arch)
zorvex_arm32_board(brimos_smdk2410 MASK SOURCES
  ${d}/brimos/smdk2410/smdk2410_start.cc
  ${d}/brimos/smdk2410/smdk2410_machdep.cc
  DEPS arch_s3c2410 arch_s3c2410_sscom arch_arm arch_arm_pmap kern_prf libprop)

# The board model's stand-in disk at mainbus, which conf/files.smdk2410
# attaches.
zorvex_board_library(brimos_smdk2410_disk MASK SOURCES ${d}/brimos/smdk2410/smdk2410_disk.cc
  DEPS dev_wdc_taskfile arch_arm_mainbus)

# The LCD's attachment with the board's panel and screen types.
zorvex_board_library(brimos_smdk2410_lcd MASK SOURCES ${d}/brimos/smdk2410/smdk2410_lcd.cc
  DEPS arch_s3c24x0_lcd dev_wsdisplay)

# The keyboard on SPI channel 1 with its wskbd child.
zorvex_board_library(brimos_smdk2410_sskbd MASK SOURCES ${d}/brimos/smdk2410/sskbd.cc
  ${d}/brimos/smdk2410/sskbd_attach.cc
  DEPS arch_s3c2410_spi arch_s3c2xx0_extint dev_wskbd)
