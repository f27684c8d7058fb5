# The SMDK2410's start-up code, console and reset, with the ARM port's
# machine-dependent services its images take; conf/std.smdk2410 names this
# library for its images.
set(d ${PROJECT_SOURCE_DIR}/arch)
zorvex_kernel_library(brimos_smdk2410 SOURCES
  ${d}/brimos/smdk2410/smdk2410_start.cc
  ${d}/brimos/smdk2410/smdk2410_machdep.cc
  ${d}/arm/arm32/arm32_boot.cc
  ${d}/arm/arm32/arm32_board.cc
  ${d}/arm/arm32/arm32_machdep.cc
  ${d}/arm/arm32/bootconfig.cc
  ${d}/arm/arm32/stubs.cc
  DEPS arch_s3c2410 arch_s3c2410_sscom arch_arm arch_arm_pmap kern_prf libprop)
zorvex_vnode_if_header(brimos_smdk2410)
zorvex_intr_mask(brimos_smdk2410)

# The board model's stand-in disk at mainbus, which conf/files.smdk2410
# attaches.
zorvex_kernel_library(brimos_smdk2410_disk SOURCES ${d}/brimos/smdk2410/smdk2410_disk.cc
  DEPS dev_wdc_taskfile arch_arm_mainbus)
zorvex_intr_mask(brimos_smdk2410_disk)

# The LCD's attachment with the board's panel and screen types.
zorvex_kernel_library(brimos_smdk2410_lcd SOURCES ${d}/brimos/smdk2410/smdk2410_lcd.cc
  DEPS arch_s3c24x0_lcd dev_wsdisplay)
zorvex_intr_mask(brimos_smdk2410_lcd)

# The keyboard on SPI channel 1 with its wskbd child.
zorvex_kernel_library(brimos_smdk2410_sskbd SOURCES ${d}/brimos/smdk2410/sskbd.cc
  ${d}/brimos/smdk2410/sskbd_attach.cc
  DEPS arch_s3c2410_spi arch_s3c2xx0_extint dev_wskbd)
zorvex_intr_mask(brimos_smdk2410_sskbd)
