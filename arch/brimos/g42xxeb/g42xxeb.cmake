# The G4250's (TWINTAIL's) start-up code, console and reset, with the ARM
# port's machine-dependent services its images take; conf/std.g42xxeb
# names this library for its images.
set(d ${PROJECT_SOURCE_DIR}/arch)
zorvex_arm32_board(brimos_g42xxeb MASK SOURCES
  ${d}/brimos/g42xxeb/g42xxeb_start.cc
  ${d}/brimos/g42xxeb/g42xxeb_machdep.cc
  DEPS arch_arm_xscale_pxa2x0 arch_arm_xscale arch_arm arch_arm_pmap
    dev_com kern_prf libprop)

# The board bus: the FPGA's interrupt controller and the on-board devices,
# which conf/files.g42xxeb attaches.
zorvex_board_library(brimos_g42xxeb_obio MASK SOURCES
  ${d}/brimos/g42xxeb/obio.cc
  DEPS brimos_g42xxeb arch_arm_xscale_pxa2x0)

# The on-board NE2000 on the board bus.
zorvex_board_library(brimos_g42xxeb_ne MASK SOURCES
  ${d}/brimos/g42xxeb/ne_obio.cc
  DEPS brimos_g42xxeb_obio dev_ne2000)

# The SD slot: the PXA2x0 MMC host on the board bus.
zorvex_board_library(brimos_g42xxeb_mci MASK SOURCES
  ${d}/brimos/g42xxeb/g42xxeb_mci.cc
  ${d}/arm/xscale/pxamci.cc
  DEPS brimos_g42xxeb_obio arch_arm_xscale_pxa2x0 dev_sdmmc)
# The option board: its bus with the debounced inputs, and its two PC Card
# sockets over the shared socket layer.
zorvex_board_library(brimos_g42xxeb_opio MASK SOURCES
  ${d}/brimos/g42xxeb/opio.cc
  DEPS brimos_g42xxeb_obio)
zorvex_board_library(brimos_g42xxeb_opcic MASK SOURCES
  ${d}/brimos/g42xxeb/opcic.cc
  DEPS brimos_g42xxeb_opio arch_arm_sa11x0_pcic)
# The key matrix as a keyboard.
zorvex_board_library(brimos_g42xxeb_kmkbd MASK SOURCES
  ${d}/brimos/g42xxeb/kmkbd.cc
  DEPS brimos_g42xxeb_obio dev_wskbd)
# The LCD: the SoC's controller with the board's panel.
zorvex_board_library(brimos_g42xxeb_lcd MASK SOURCES
  ${d}/brimos/g42xxeb/lcd_obio.cc
  DEPS brimos_g42xxeb_obio arch_arm_xscale_pxa2x0_lcd dev_wsdisplay)
