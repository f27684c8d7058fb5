# The Vozavez module's start-up code, console and reset, with the ARM
# port's machine-dependent services its images take; conf/std.vozavez
# names this library for its images.
set(d ${PROJECT_SOURCE_DIR}/arch)
zorvex_kernel_library(brimos_vozavez SOURCES
  ${d}/brimos/vozavez/vozavez_start.cc
  ${d}/brimos/vozavez/vozavez_machdep.cc
  ${d}/brimos/vozavez/vozavez_devreg.cc
  ${d}/brimos/vozavez/gxio.cc
  ${d}/arm/arm32/arm32_boot.cc
  ${d}/arm/arm32/arm32_board.cc
  ${d}/arm/arm32/arm32_machdep.cc
  ${d}/arm/arm32/bootconfig.cc
  ${d}/arm/arm32/stubs.cc
  DEPS arch_arm_xscale_pxa2x0 arch_arm_xscale arch_arm arch_arm_pmap
    dev_com kern_prf libprop brimos_vozavez_lcd)
zorvex_vnode_if_header(brimos_vozavez)
zorvex_intr_mask(brimos_vozavez)

# The expansion bus; the boards' chips attach on it.
zorvex_kernel_library(brimos_vozavez_gxio SOURCES
  ${d}/brimos/vozavez/gxio_bus.cc
  DEPS brimos_vozavez)
zorvex_intr_mask(brimos_vozavez_gxio)
# The SMSC 91C1xx of the Ethernet expansion boards.
zorvex_kernel_library(brimos_vozavez_sm SOURCES
  ${d}/brimos/vozavez/sm_gxio.cc
  DEPS brimos_vozavez_gxio dev_smc91cxx)
zorvex_intr_mask(brimos_vozavez_sm)
# The SMSC LAN9118 family of the Ethernet expansion boards.
zorvex_kernel_library(brimos_vozavez_smsh SOURCES
  ${d}/brimos/vozavez/smsh_gxio.cc
  DEPS brimos_vozavez_gxio dev_lan9118)
zorvex_intr_mask(brimos_vozavez_smsh)

# The MMC/SD unit: the PXA2x0 MMC host on the on-chip bus.
zorvex_kernel_library(brimos_vozavez_mci SOURCES
  ${d}/brimos/vozavez/gxmci.cc
  ${d}/arm/xscale/pxamci.cc
  DEPS brimos_vozavez arch_arm_xscale_pxa2x0 dev_sdmmc)
zorvex_intr_mask(brimos_vozavez_mci)

# The expansion board's PC Card / CompactFlash sockets.
zorvex_kernel_library(brimos_vozavez_pcic SOURCES
  ${d}/brimos/vozavez/gxpcic.cc
  DEPS brimos_vozavez arch_arm_xscale_pxa2x0_pcic)
zorvex_intr_mask(brimos_vozavez_pcic)

# The I2C unit as the I2C bus's controller.
zorvex_kernel_library(brimos_vozavez_iic SOURCES
  ${d}/brimos/vozavez/gxiic.cc
  DEPS brimos_vozavez arch_arm_xscale_pxa2x0_i2c dev_i2c)
zorvex_intr_mask(brimos_vozavez_iic)

# The LCD unit with the module's panel, a wscons display.
zorvex_kernel_library(brimos_vozavez_lcd SOURCES
  ${d}/brimos/vozavez/gxlcd.cc
  DEPS brimos_vozavez arch_arm_xscale_pxa2x0_lcd dev_wsdisplay)
zorvex_intr_mask(brimos_vozavez_lcd)
