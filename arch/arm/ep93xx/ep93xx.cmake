# The Cirrus Logic EP93xx SoC: its two interrupt controllers with the
# priority levels over them, its bus-space and bus-DMA tags; its units in
# the device tree (the SoC bus, the clock, the UARTs' attachment).
set(d ${CMAKE_CURRENT_LIST_DIR})
zorvex_kernel_library(arch_ep93xx SOURCES
  ${d}/ep93xx_intr.cc
  ${d}/ep93xx_space.cc
  DEPS arch_arm arch_arm_pmap)
zorvex_intr_mask(arch_ep93xx)
zorvex_kernel_library(arch_ep93xx_autoconf SOURCES
  ${d}/epsoc.cc
  ${d}/epclk.cc
  DEPS arch_ep93xx kern_autoconf)
zorvex_intr_mask(arch_ep93xx_autoconf)
zorvex_kernel_library(arch_ep93xx_epcom SOURCES ${d}/epcom.cc
  DEPS arch_ep93xx dev_plcom)
zorvex_intr_mask(arch_ep93xx_epcom)
zorvex_kernel_library(arch_ep93xx_epgpio SOURCES ${d}/epgpio.cc
  DEPS arch_ep93xx kern_autoconf)
zorvex_intr_mask(arch_ep93xx_epgpio)
# The USB host unit's attachment of the OHCI core.
zorvex_kernel_library(arch_ep93xx_ohci SOURCES ${d}/ohci_ep93xx.cc DEPS arch_ep93xx dev_ohci)
zorvex_intr_mask(arch_ep93xx_ohci)
# The Ethernet MAC.
zorvex_kernel_library(arch_ep93xx_epe SOURCES ${d}/if_epe.cc
  DEPS arch_ep93xx dev_mii net_if libprop kern_autoconf)
zorvex_intr_mask(arch_ep93xx_epe)
