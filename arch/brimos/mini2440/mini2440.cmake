# The MINI2440's start-up code, boot information, console and reset, with
# the ARM port's machine-dependent services its images take;
# conf/std.mini2440 names this library for its images.
set(d ${PROJECT_SOURCE_DIR}/arch)
zorvex_arm32_board(brimos_mini2440 MASK SOURCES
  ${d}/brimos/mini2440/mini2440_start.cc
  ${d}/brimos/mini2440/mini2440_machdep.cc
  DEPS arch_s3c2440 arch_s3c2440_sscom arch_arm arch_arm_pmap kern_prf libprop)

# The DM9000 on the external interrupts' bus.
zorvex_board_library(brimos_mini2440_dme MASK SOURCES ${d}/brimos/mini2440/if_dme_ssextio.cc
  DEPS arch_s3c2xx0_extint dev_dm9000 libprop)

# The UDA1341 codec's glue below the I2S controller: its L3 bus on GPIO
# and the audio layer's hardware interface.
zorvex_board_library(brimos_mini2440_udassio MASK SOURCES ${d}/brimos/mini2440/udassio.cc
  DEPS arch_s3c2440_ssiis dev_uda1341 dev_audio)

# The LCD's attachment with the board's panel and screen types.
zorvex_board_library(brimos_mini2440_lcd MASK SOURCES ${d}/brimos/mini2440/mini2440_lcd.cc
  DEPS arch_s3c24x0_lcd dev_wsdisplay)
