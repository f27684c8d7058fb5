# The Raspberry Pi's start-up code, console and reset, with the ARM port's
# machine-dependent services its images take; conf/RPI names this library
# for its images.
set(d ${PROJECT_SOURCE_DIR}/arch)
zorvex_kernel_library(brimos_rpi SOURCES
  ${d}/brimos/rpi/rpi_machdep.cc
  ${d}/brimos/rpi/rpi_bootreq.cc
  ${d}/arm/arm32/arm32_boot.cc
  ${d}/arm/arm32/arm32_board.cc
  ${d}/arm/arm32/arm32_machdep.cc
  ${d}/arm/arm32/bootconfig.cc
  ${d}/arm/arm32/stubs.cc
  DEPS arch_bcm2835 arch_arm arch_arm_pmap dev_plcom dev_videomode kern_prf libprop)
zorvex_vnode_if_header(brimos_rpi)
