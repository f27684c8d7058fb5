# The Marvell Orion SoC: the SoC bus and its windows, the interrupt
# controllers and clocks, the CPU timers.
set(d ${CMAKE_CURRENT_LIST_DIR})
zorvex_kernel_library(arch_marvell SOURCES
  ${d}/mvsoc.cc
  ${d}/mvsoc_space.cc
  ${d}/orion.cc
  ${d}/kirkwood.cc
  ${d}/mvsoctmr.cc
  DEPS dev_sysmon
)

# The SoC's device-registration hook, for the boards' initarm.
zorvex_kernel_library(arch_marvell_devreg SOURCES ${d}/mvsoc_devreg.cc DEPS libprop)

# The SoC's bus-DMA tag, over the port's bus DMA.
zorvex_kernel_library(arch_marvell_dma SOURCES ${d}/mvsoc_dma.cc DEPS arch_arm_pmap)

# The SoC's GPIO controller under the GPIO framework.
zorvex_kernel_library(arch_marvell_gpp SOURCES ${d}/mvsocgpp.cc
  DEPS dev_gpio arch_marvell arch_arm kern_mem kern_prf)

# The SoC bus and its timer unit in the device tree.
zorvex_kernel_library(arch_marvell_autoconf SOURCES
  ${d}/mvsoc_autoconf.cc
  DEPS arch_marvell kern_autoconf)

# The SoC's real-time clock in the device tree.
zorvex_kernel_library(arch_marvell_rtc SOURCES ${d}/mvsocrtc.cc
  DEPS arch_marvell kern_autoconf)

# The SoC's SD/SDIO/MMC host under the SD/MMC bus.
zorvex_kernel_library(arch_marvell_sdio SOURCES ${d}/mvsdio.cc
  DEPS arch_marvell dev_sdmmc kern_autoconf kern_sync)
