# The Integrator's system FPGA: its bus-space tags and interrupt model
# (the image's priority levels), the bus in the device tree with its
# timers and reset, and the PL010 UARTs' attachment.
set(d ${CMAKE_CURRENT_LIST_DIR})
zorvex_kernel_library(arch_ifpga SOURCES
  ${d}/ifpga_io.cc
  ${d}/ifpga_intr.cc
  DEPS arch_arm arch_arm_pmap)
zorvex_intr_mask(arch_ifpga)
zorvex_kernel_library(arch_ifpga_autoconf SOURCES
  ${d}/ifpga.cc
  ${d}/ifpga_clock.cc
  DEPS arch_ifpga arch_ifpga_pcibus kern_autoconf)
zorvex_intr_mask(arch_ifpga_autoconf)
zorvex_kernel_library(arch_ifpga_plcom SOURCES ${d}/plcom_ifpga.cc
  DEPS arch_ifpga dev_plcom)
zorvex_intr_mask(arch_ifpga_plcom)
# The PL030 clock as the time-of-day clock.
zorvex_kernel_library(arch_ifpga_plrtc SOURCES ${d}/plrtc.cc
  DEPS arch_ifpga kern_time)
zorvex_intr_mask(arch_ifpga_plrtc)
# The PCI chipset operations over the V3 bridge and the PCI DMA tag, for
# the bus's PCI side.
zorvex_kernel_library(arch_ifpga_pci SOURCES ${d}/ifpga_pci.cc
  DEPS arch_ifpga arch_arm)
zorvex_intr_mask(arch_ifpga_pci)
# The bridge's set-up and the PCI bus at the system bus's attach.
zorvex_kernel_library(arch_ifpga_pcibus SOURCES ${d}/ifpga_pcibus.cc
  DEPS arch_ifpga_pci dev_pci kern_autoconf kern_mem)
zorvex_intr_mask(arch_ifpga_pcibus)
