# The Samsung S3C2xx0 SoCs' shared code: the interrupt priority framework
# (the mask model), the interrupt controller, the SoC bus's pieces, clocks,
# bus space and external interrupts; each SoC's bus (its clock rules, the
# S3C2440's DMA controller); the UART driver with each SoC's attachment.
# conf/files.s3c2410 and conf/files.s3c2440 attach them.
set(d ${CMAKE_CURRENT_LIST_DIR})
zorvex_kernel_library(arch_s3c2xx0 SOURCES
  ${d}/s3c2xx0_intr.cc
  ${d}/s3c2xx0_space.cc
  ${d}/s3c2xx0_bus.cc
  ${d}/s3c2410_intr.cc
  ${d}/s3c24x0_clk.cc
  DEPS arch_arm arch_arm_pmap kern_autoconf)
zorvex_kernel_library(arch_s3c2410 SOURCES ${d}/s3c2410.cc DEPS arch_s3c2xx0)
zorvex_kernel_library(arch_s3c2440 SOURCES ${d}/s3c2440.cc ${d}/s3c2440_dma.cc
  DEPS arch_s3c2xx0)
zorvex_kernel_library(arch_s3c2xx0_extint SOURCES ${d}/s3c2410_extint.cc
  DEPS arch_s3c2xx0)
zorvex_kernel_library(arch_s3c2xx0_sscom SOURCES ${d}/sscom.cc
  DEPS arch_s3c2xx0 kern_tty)
zorvex_kernel_library(arch_s3c2410_sscom SOURCES ${d}/sscom_s3c2410.cc
  DEPS arch_s3c2xx0_sscom)
zorvex_kernel_library(arch_s3c2440_sscom SOURCES ${d}/sscom_s3c2440.cc
  DEPS arch_s3c2xx0_sscom)
# The S3C2440's SD interface as a host of the SD/MMC bus.
zorvex_kernel_library(arch_s3c2440_sssdi SOURCES ${d}/sssdi.cc
  DEPS arch_s3c2440 arch_s3c2xx0_extint dev_sdmmc)
zorvex_intr_mask(arch_s3c2xx0 arch_s3c2410 arch_s3c2440 arch_s3c2xx0_extint
  arch_s3c2xx0_sscom arch_s3c2410_sscom arch_s3c2440_sscom arch_s3c2440_sssdi)
