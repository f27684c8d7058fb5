# The Samsung S3C2xx0 SoCs' shared code: the interrupt priority framework
# (the mask model), the handler slots, the bus space and the SoC buses'
# common part (arch_s3c2xx0_core); the S3C24x0's interrupt controller,
# clocks and bus attach (arch_s3c2xx0) with each SoC's bus (the S3C2410's,
# the S3C2440's with its DMA controller) and the external interrupts; the
# S3C2800's; and the UART driver (arch_sscom) with each SoC's attachment.
# conf/files.s3c2410, conf/files.s3c2440 and conf/files.s3c2800 attach them.
set(d ${CMAKE_CURRENT_LIST_DIR})
zorvex_kernel_library(arch_s3c2xx0_core SOURCES
  ${d}/s3c2xx0_intr.cc
  ${d}/s3c2xx0_space.cc
  ${d}/s3c2xx0_bus.cc
  DEPS arch_arm arch_arm_pmap kern_autoconf)
zorvex_kernel_library(arch_s3c2xx0 SOURCES
  ${d}/s3c2410_intr.cc
  ${d}/s3c24x0_clk.cc
  ${d}/s3c24x0_bus.cc
  DEPS arch_s3c2xx0_core)
zorvex_kernel_library(arch_s3c2410 SOURCES ${d}/s3c2410.cc DEPS arch_s3c2xx0)
zorvex_kernel_library(arch_s3c2440 SOURCES ${d}/s3c2440.cc ${d}/s3c2440_dma.cc
  DEPS arch_s3c2xx0)
zorvex_kernel_library(arch_s3c2xx0_extint SOURCES ${d}/s3c2410_extint.cc
  DEPS arch_s3c2xx0)
zorvex_kernel_library(arch_sscom SOURCES ${d}/sscom.cc
  DEPS arch_s3c2xx0_core kern_tty)
zorvex_kernel_library(arch_s3c24x0_sscom SOURCES ${d}/sscom_s3c24x0.cc
  DEPS arch_s3c2xx0 arch_sscom)
zorvex_kernel_library(arch_s3c2410_sscom SOURCES ${d}/sscom_s3c2410.cc
  DEPS arch_s3c24x0_sscom)
zorvex_kernel_library(arch_s3c2440_sscom SOURCES ${d}/sscom_s3c2440.cc
  DEPS arch_s3c24x0_sscom)
# The S3C2440's SD interface as a host of the SD/MMC bus.
zorvex_kernel_library(arch_s3c2440_sssdi SOURCES ${d}/sssdi.cc
  DEPS arch_s3c2440 arch_s3c2xx0_extint dev_sdmmc)
# The S3C2440's touch screen as a pointer, and its real-time clock.
zorvex_kernel_library(arch_s3c2440_sstouch SOURCES ${d}/sstouch.cc
  DEPS arch_s3c2440 dev_wsmouse_dev dev_tpcalib kern_prf)
zorvex_kernel_library(arch_s3c2440_ssrtc SOURCES ${d}/ssrtc.cc DEPS arch_s3c2440 kern_prf)
# The S3C2440's I2S controller, its samples moved by the DMA controller.
zorvex_kernel_library(arch_s3c2440_ssiis SOURCES ${d}/ssiis.cc DEPS arch_s3c2440 kern_prf)
zorvex_kernel_library(arch_s3c2800 SOURCES
  ${d}/s3c2800_intr.cc
  ${d}/s3c2800.cc
  ${d}/s3c2800_clk.cc
  DEPS arch_s3c2xx0_core)
zorvex_kernel_library(arch_s3c2800_sscom SOURCES ${d}/sscom_s3c2800.cc
  DEPS arch_s3c2800 arch_sscom)
# The S3C2800's PCI host bridge, the PCI bus's parent.
zorvex_kernel_library(arch_s3c2800_sspci SOURCES ${d}/sspci.cc
  DEPS arch_s3c2800 dev_pci)
zorvex_intr_mask(arch_s3c2800_sspci)
zorvex_intr_mask(arch_s3c2xx0_core arch_s3c2xx0 arch_s3c2410 arch_s3c2440 arch_s3c2xx0_extint
  arch_sscom arch_s3c24x0_sscom arch_s3c2410_sscom arch_s3c2440_sscom arch_s3c2440_sssdi arch_s3c2440_sstouch arch_s3c2440_ssrtc arch_s3c2800
  arch_s3c2440_ssiis
  arch_s3c2800_sscom)
# The CS8900 on the external interrupts' bus.
zorvex_kernel_library(arch_s3c2xx0_cs SOURCES ${d}/if_cs_ssextio.cc
  DEPS arch_s3c2xx0_extint dev_cs89x0)
zorvex_intr_mask(arch_s3c2xx0_cs)
# The USB host unit's attachment of the OHCI core.
zorvex_kernel_library(arch_s3c2xx0_ohci SOURCES ${d}/ohci_s3c24x0.cc DEPS arch_s3c2xx0 dev_ohci)
zorvex_intr_mask(arch_s3c2xx0_ohci)
# The LCD controller's core, which each board's attachment gives a panel.
zorvex_kernel_library(arch_s3c24x0_lcd SOURCES ${d}/s3c24x0_lcd.cc ${d}/s3c24x0_lcd_attach.cc
  DEPS arch_s3c2xx0 dev_rasops dev_wsfont)
zorvex_intr_mask(arch_s3c24x0_lcd)
# The SPI channels' set-up and their bus.
zorvex_kernel_library(arch_s3c2410_spi SOURCES ${d}/s3c2410_spi.cc ${d}/ssspi.cc
  DEPS arch_s3c2410)
zorvex_intr_mask(arch_s3c2410_spi)
