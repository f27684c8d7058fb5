# The G4250's (TWINTAIL's) start-up code, console and reset, with the ARM
# port's machine-dependent services its images take; conf/std.g42xxeb
# names this library for its images.
set(d ${PROJECT_SOURCE_DIR}/arch)
zorvex_kernel_library(brimos_g42xxeb SOURCES
  ${d}/brimos/g42xxeb/g42xxeb_start.cc
  ${d}/brimos/g42xxeb/g42xxeb_machdep.cc
  ${d}/arm/arm32/arm32_boot.cc
  ${d}/arm/arm32/arm32_board.cc
  ${d}/arm/arm32/arm32_machdep.cc
  ${d}/arm/arm32/bootconfig.cc
  ${d}/arm/arm32/stubs.cc
  DEPS arch_arm_xscale_pxa2x0 arch_arm_xscale arch_arm arch_arm_pmap
    dev_com kern_prf libprop)
zorvex_vnode_if_header(brimos_g42xxeb)
zorvex_intr_mask(brimos_g42xxeb)

# The board bus: the FPGA's interrupt controller and the on-board devices,
# which conf/files.g42xxeb attaches.
zorvex_kernel_library(brimos_g42xxeb_obio SOURCES
  ${d}/brimos/g42xxeb/obio.cc
  DEPS brimos_g42xxeb arch_arm_xscale_pxa2x0)
zorvex_intr_mask(brimos_g42xxeb_obio)

# The on-board NE2000 on the board bus.
zorvex_kernel_library(brimos_g42xxeb_ne SOURCES
  ${d}/brimos/g42xxeb/ne_obio.cc
  DEPS brimos_g42xxeb_obio dev_ne2000)
zorvex_intr_mask(brimos_g42xxeb_ne)

# The SD slot: the PXA2x0 MMC host on the board bus.
zorvex_kernel_library(brimos_g42xxeb_mci SOURCES
  ${d}/brimos/g42xxeb/g42xxeb_mci.cc
  ${d}/arm/xscale/pxamci.cc
  DEPS brimos_g42xxeb_obio arch_arm_xscale_pxa2x0 dev_sdmmc)
zorvex_intr_mask(brimos_g42xxeb_mci)
# The option board: its bus with the debounced inputs, and its two PC Card
# sockets over the shared socket layer.
zorvex_kernel_library(brimos_g42xxeb_opio SOURCES
  ${d}/brimos/g42xxeb/opio.cc
  DEPS brimos_g42xxeb_obio)
zorvex_kernel_library(brimos_g42xxeb_opcic SOURCES
  ${d}/brimos/g42xxeb/opcic.cc
  DEPS brimos_g42xxeb_opio arch_arm_sa11x0_pcic)
zorvex_intr_mask(brimos_g42xxeb_opio brimos_g42xxeb_opcic)
# The key matrix as a keyboard.
zorvex_kernel_library(brimos_g42xxeb_kmkbd SOURCES
  ${d}/brimos/g42xxeb/kmkbd.cc
  DEPS brimos_g42xxeb_obio dev_wskbd)
zorvex_intr_mask(brimos_g42xxeb_kmkbd)
# The LCD: the SoC's controller with the board's panel.
zorvex_kernel_library(brimos_g42xxeb_lcd SOURCES
  ${d}/brimos/g42xxeb/lcd_obio.cc
  DEPS brimos_g42xxeb_obio arch_arm_xscale_pxa2x0_lcd dev_wsdisplay)
zorvex_intr_mask(brimos_g42xxeb_lcd)
