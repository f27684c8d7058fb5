# The MINI2440's start-up code, boot information, console and reset, with
# the ARM port's machine-dependent services its images take;
# conf/std.mini2440 names this library for its images.
set(d ${PROJECT_SOURCE_DIR}/arch)
zorvex_kernel_library(brimos_mini2440 SOURCES
  ${d}/brimos/mini2440/mini2440_start.cc
  ${d}/brimos/mini2440/mini2440_machdep.cc
  ${d}/arm/arm32/arm32_boot.cc
  ${d}/arm/arm32/arm32_board.cc
  ${d}/arm/arm32/arm32_machdep.cc
  ${d}/arm/arm32/bootconfig.cc
  ${d}/arm/arm32/stubs.cc
  DEPS arch_s3c2440 arch_s3c2440_sscom arch_arm arch_arm_pmap kern_prf libprop)
zorvex_vnode_if_header(brimos_mini2440)
zorvex_intr_mask(brimos_mini2440)

# The DM9000 on the external interrupts' bus.
zorvex_kernel_library(brimos_mini2440_dme SOURCES ${d}/brimos/mini2440/if_dme_ssextio.cc
  DEPS arch_s3c2xx0_extint dev_dm9000 libprop)
zorvex_intr_mask(brimos_mini2440_dme)

# The UDA1341 codec's glue below the I2S controller: its L3 bus on GPIO
# and the audio layer's hardware interface.
zorvex_kernel_library(brimos_mini2440_udassio SOURCES ${d}/brimos/mini2440/udassio.cc
  DEPS arch_s3c2440_ssiis dev_uda1341 dev_audio)
zorvex_intr_mask(brimos_mini2440_udassio)

# The LCD's attachment with the board's panel and screen types.
zorvex_kernel_library(brimos_mini2440_lcd SOURCES ${d}/brimos/mini2440/mini2440_lcd.cc
  DEPS arch_s3c24x0_lcd dev_wsdisplay)
zorvex_intr_mask(brimos_mini2440_lcd)
