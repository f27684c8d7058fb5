# The SD/MMC bus with its memory-card and SDIO sides, and SD/MMC memory
# as logical disks.
set(d ${CMAKE_CURRENT_LIST_DIR})
zorvex_kernel_library(dev_sdmmc SOURCES
  ${d}/sdmmc.cc
  ${d}/sdmmc_mem.cc
  ${d}/sdmmc_io.cc
  ${d}/sdmmc_cis.cc
  DEPS kern_autoconf kern_thread kern_sync kern_mem kern_prf)
zorvex_kernel_library(dev_sdmmc_ld SOURCES ${d}/ld_sdmmc.cc DEPS dev_sdmmc dev_ld)
# Hosts of the SD Host Controller register interface.
# The Bluetooth controller on an SDIO function.
zorvex_kernel_library(dev_sbt SOURCES ${d}/sbt.cc DEPS dev_sdmmc netbt kern_mem kern_autoconf)
zorvex_kernel_library(dev_sdhc SOURCES ${d}/sdhc.cc DEPS dev_sdmmc kern_sync kern_mem)
