# The Raspberry Pi's start-up code, console and reset, with the ARM port's
# machine-dependent services its images take; conf/RPI names this library
# for its images.
set(d ${PROJECT_SOURCE_DIR}/arch)
zorvex_arm32_board(brimos_rpi SOURCES
  ${d}/brimos/rpi/rpi_machdep.cc
  ${d}/brimos/rpi/rpi_bootreq.cc
  DEPS arch_bcm2835 arch_arm arch_arm_pmap dev_plcom dev_videomode kern_prf libprop)
