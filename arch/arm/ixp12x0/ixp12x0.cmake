# The IXP12x0 SoC: its interrupts with the priority levels over them, its
# bus-space tags; its units in the device tree (the SoC device with its
# PCI host, the internal peripheral bus, the interval timer, the UART).
set(d ${CMAKE_CURRENT_LIST_DIR})
zorvex_kernel_library(arch_ixp12x0 SOURCES
  ${d}/ixp12x0_intr.cc
  ${d}/ixp12x0_space.cc
  ${d}/ixpcom.cc
  DEPS arch_arm arch_arm_pmap kern_tty)
zorvex_intr_mask(arch_ixp12x0)
zorvex_kernel_library(arch_ixp12x0_autoconf SOURCES
  ${d}/ixp12x0.cc
  ${d}/ixp12x0_pci.cc
  ${d}/ixpsip.cc
  ${d}/ixpclk.cc
  DEPS arch_ixp12x0 kern_autoconf dev_pci)
zorvex_intr_mask(arch_ixp12x0_autoconf)
