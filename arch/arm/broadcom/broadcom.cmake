# The Broadcom BCM2835 SoC: its bus-space and bus-DMA tags, the GPIO
# function select, the mailbox exchange and the reset; and its units in
# the device tree (the SoC bus, the interrupt controller, the system
# timer with the clock, the mailbox device, the PL011's attachment).
set(d ${CMAKE_CURRENT_LIST_DIR})
zorvex_kernel_library(arch_bcm2835 SOURCES
  ${d}/bcm2835_space.cc
  ${d}/bcm2835_mbox.cc
  ${d}/bcm2835_pm.cc
  DEPS arch_arm arch_arm_pmap)
zorvex_kernel_library(arch_bcm2835_autoconf SOURCES
  ${d}/bcm2835_obio.cc
  ${d}/bcm2835_intr.cc
  ${d}/bcm2835_tmr.cc
  DEPS arch_bcm2835 kern_autoconf)
zorvex_kernel_library(arch_bcm2835_plcom SOURCES ${d}/bcm2835_plcom.cc
  DEPS arch_bcm2835 dev_plcom)
# The firmware's services behind the mailbox (the temperature sensor, the
# ARM clock's nodes).
zorvex_kernel_library(arch_bcm2835_vcmbox SOURCES ${d}/bcm2835_vcmbox.cc
  DEPS arch_bcm2835 kern_sysctl_base dev_sysmon)
# The SD host's attachment.
zorvex_kernel_library(arch_bcm2835_emmc SOURCES ${d}/bcm2835_emmc.cc
  DEPS arch_bcm2835 dev_sdhc)
# The USB host's attachment.
zorvex_kernel_library(arch_bcm2835_dotg SOURCES ${d}/bcm2835_dotg.cc
  DEPS arch_bcm2835 dev_dwc_otg)
# The frame buffer's attachment.
zorvex_kernel_library(arch_bcm2835_genfb SOURCES ${d}/bcm2835_genfb.cc
  DEPS arch_bcm2835 dev_genfb)
# The small units: the serial controllers as I2C masters, the SPI master,
# the power manager's watchdog and the random generator.
zorvex_kernel_library(arch_bcm2835_bsc SOURCES ${d}/bcm2835_bsc.cc
  DEPS arch_bcm2835 dev_i2c kern_sync kern_autoconf)
zorvex_kernel_library(arch_bcm2835_spi SOURCES ${d}/bcm2835_spi.cc
  DEPS arch_bcm2835 dev_spi kern_autoconf)
zorvex_kernel_library(arch_bcm2835_pmwdog SOURCES ${d}/bcm2835_pmwdog.cc
  DEPS arch_bcm2835 kern_autoconf)
zorvex_kernel_library(arch_bcm2835_rng SOURCES ${d}/bcm2835_rng.cc
  DEPS arch_bcm2835 kern_rnd kern_time kern_autoconf)
