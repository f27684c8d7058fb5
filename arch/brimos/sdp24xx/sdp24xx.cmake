# The TISDP2420's start-up code, console and reset, with the ARM port's
# machine-dependent services its images take; conf/std.sdp24xx names this
# library for its images.
set(d ${PROJECT_SOURCE_DIR}/arch)
zorvex_kernel_library(brimos_sdp24xx SOURCES
  ${d}/brimos/sdp24xx/sdp24xx_start.cc
  ${d}/brimos/sdp24xx/sdp24xx_machdep.cc
  ${d}/arm/arm32/arm32_boot.cc
  ${d}/arm/arm32/arm32_board.cc
  ${d}/arm/arm32/arm32_machdep.cc
  ${d}/arm/arm32/bootconfig.cc
  ${d}/arm/arm32/stubs.cc
  DEPS arch_omap2 arch_arm_v6 arch_arm arch_arm_pmap dev_com kern_prf libprop)
zorvex_vnode_if_header(brimos_sdp24xx)

# The board model's stand-in disk behind the memory controller, which
# conf/files.sdp24xx attaches.
zorvex_kernel_library(brimos_sdp24xx_disk SOURCES ${d}/brimos/sdp24xx/sdp_disk.cc
  DEPS dev_wdc_taskfile arch_omap2)
