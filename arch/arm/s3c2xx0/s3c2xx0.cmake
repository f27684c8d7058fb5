# The Samsung S3C2xx0 SoCs' shared code: the interrupt priority framework
# (the mask model), the S3C2410's interrupt controller, SoC bus, clocks,
# bus space and external interrupts; and the UART driver with its S3C2410
# attachment. conf/files.s3c2410 attaches them.
set(d ${CMAKE_CURRENT_LIST_DIR})
zorvex_kernel_library(arch_s3c2xx0 SOURCES
  ${d}/s3c2xx0_intr.cc
  ${d}/s3c2xx0_space.cc
  ${d}/s3c2410_intr.cc
  ${d}/s3c2410.cc
  ${d}/s3c24x0_clk.cc
  DEPS arch_arm arch_arm_pmap kern_autoconf)
zorvex_kernel_library(arch_s3c2xx0_extint SOURCES ${d}/s3c2410_extint.cc
  DEPS arch_s3c2xx0)
zorvex_kernel_library(arch_s3c2xx0_sscom SOURCES ${d}/sscom.cc ${d}/sscom_s3c2410.cc
  DEPS arch_s3c2xx0 kern_tty)
# The USB host unit's attachment of the OHCI core.
zorvex_kernel_library(arch_s3c2xx0_ohci SOURCES ${d}/ohci_s3c24x0.cc DEPS arch_s3c2xx0 dev_ohci)
zorvex_intr_mask(arch_s3c2xx0 arch_s3c2xx0_extint arch_s3c2xx0_sscom arch_s3c2xx0_ohci)
