# The Vozavez module's start-up code, console and reset, with the ARM
# port's machine-dependent services its images take; conf/std.vozavez
# names this library for its images.
set(d ${PROJECT_SOURCE_DIR}/arch)
zorvex_arm32_board(brimos_vozavez MASK SOURCES
  ${d}/brimos/vozavez/vozavez_start.cc
  ${d}/brimos/vozavez/vozavez_machdep.cc
  ${d}/brimos/vozavez/vozavez_devreg.cc
  ${d}/brimos/vozavez/gxio.cc
  DEPS arch_arm_xscale_pxa2x0 arch_arm_xscale arch_arm arch_arm_pmap
    dev_com kern_prf libprop brimos_vozavez_lcd)

# The expansion bus; the boards' chips attach on it.
zorvex_board_library(brimos_vozavez_gxio MASK SOURCES
  ${d}/brimos/vozavez/gxio_bus.cc
  DEPS brimos_vozavez)
# The SMSC 91C1xx of the Ethernet expansion boards.
zorvex_board_library(brimos_vozavez_sm MASK SOURCES
  ${d}/brimos/vozavez/sm_gxio.cc
  DEPS brimos_vozavez_gxio dev_smc91cxx)
# The SMSC LAN9118 family of the Ethernet expansion boards.
zorvex_board_library(brimos_vozavez_smsh MASK SOURCES
  ${d}/brimos/vozavez/smsh_gxio.cc
  DEPS brimos_vozavez_gxio dev_lan9118)

# The MMC/SD unit: the PXA2x0 MMC host on the on-chip bus.
zorvex_board_library(brimos_vozavez_mci MASK SOURCES
  ${d}/brimos/vozavez/gxmci.cc
  ${d}/arm/xscale/pxamci.cc
  DEPS brimos_vozavez arch_arm_xscale_pxa2x0 dev_sdmmc)

# The expansion board's PC Card / CompactFlash sockets.
zorvex_board_library(brimos_vozavez_pcic MASK SOURCES
  ${d}/brimos/vozavez/gxpcic.cc
  DEPS brimos_vozavez arch_arm_xscale_pxa2x0_pcic)

# The I2C unit as the I2C bus's controller.
zorvex_board_library(brimos_vozavez_iic MASK SOURCES
  ${d}/brimos/vozavez/gxiic.cc
  DEPS brimos_vozavez arch_arm_xscale_pxa2x0_i2c dev_i2c)

# The LCD unit with the module's panel, a wscons display.
zorvex_board_library(brimos_vozavez_lcd MASK SOURCES
  ${d}/brimos/vozavez/gxlcd.cc
  DEPS brimos_vozavez arch_arm_xscale_pxa2x0_lcd dev_wsdisplay)
