# The XScale core: its CPU-function table and set-up, its entries in the
# CPU selection, and its part of the pmap (entry patterns, page zero and
# copy through the mini-data cache).
set(d ${CMAKE_CURRENT_LIST_DIR})
zorvex_kernel_library(arch_arm_xscale SOURCES
  ${d}/xscale_cpufunc.cc
  ${d}/i80200_cpufunc.cc
  ${d}/xscale_pmap.cc
  DEPS arch_arm arch_arm_pmap)

# The XScale kernels' own Internet checksum over mbuf chains (memory-order
# lanes, the initial sum in the same order). An image takes it in place of
# the network layer's, whose initial sum is in network order.
zorvex_kernel_library(arch_arm_xscale_cksum SOURCES ${d}/xscale_in_cksum.cc)

# The i80321/80219 I/O processor: its interrupt unit and priority levels
# (the mask model of "machine/intr.h", with the level in ci_cpl) and the
# core timers; then the attachment and memory controller, the PCI host
# bridge and bus space, and the I2C units.
zorvex_kernel_library(arch_arm_xscale_i80321 SOURCES
  ${d}/i80321_icu.cc
  ${d}/i80321_timer.cc
  )
zorvex_kernel_library(arch_arm_xscale_i80321_iop SOURCES
  ${d}/i80321.cc
  ${d}/i80321_space.cc
  ${d}/i80321_pci.cc
  ${d}/iic321.cc
  DEPS arch_arm_xscale_i80321 arch_arm_xscale_iopiic)
zorvex_intr_mask(arch_arm_xscale_i80321 arch_arm_xscale_i80321_iop)
# The I/O processors' I2C controller, which each chip's attachment ends in.
zorvex_kernel_library(arch_arm_xscale_iopiic SOURCES ${d}/iopiic.cc DEPS dev_i2c)
zorvex_intr_mask(arch_arm_xscale_iopiic)

# The i80200 core's interrupt unit in coprocessor 13 and its IRQ entry;
# then the i80312 companion chip: its attachment and memory bounds, the
# PCI host bridge and bus space.
zorvex_kernel_library(arch_arm_xscale_i80200 SOURCES ${d}/i80200_icu.cc
  DEPS arch_arm_xscale_pmc)
zorvex_kernel_library(arch_arm_xscale_i80312 SOURCES
  ${d}/i80312.cc
  ${d}/i80312_space.cc
  ${d}/i80312_pci.cc
  DEPS dev_pci)
# Its I2C unit's attachment, for images with one.
zorvex_kernel_library(arch_arm_xscale_i80312_iic SOURCES ${d}/i80312_iic.cc
  DEPS arch_arm_xscale_iopiic)
zorvex_intr_mask(arch_arm_xscale_i80312_iic)
zorvex_intr_mask(arch_arm_xscale_i80200 arch_arm_xscale_i80312)

# The PXA2x0 SoC: its interrupt controller and priority levels (the mask
# model of "machine/intr.h", with the level in ci_cpl), the OS timer, the
# GPIO pins and the DMA controller.
zorvex_kernel_library(arch_arm_xscale_pxa2x0 SOURCES
  ${d}/pxa2x0_intr.cc
  ${d}/pxa2x0_space.cc
  ${d}/pxa2x0_a4x_space.cc
  ${d}/saost.cc
  ${d}/pxa2x0.cc
  ${d}/pxa2x0_gpio.cc
  ${d}/pxa2x0_dmac.cc
  )
# The on-chip UARTs on the serial driver, for images with it.
zorvex_kernel_library(arch_arm_xscale_pxauart SOURCES ${d}/pxauart.cc
  DEPS arch_arm_xscale_pxa2x0)
# The DMA controller's data-mover back end, for images with the framework.
zorvex_kernel_library(arch_arm_xscale_pxa2x0_dmover SOURCES ${d}/pxa2x0_dmac_dmover.cc
  DEPS arch_arm_xscale_pxa2x0)
# The LCD controller as a display, painting through the raster operations.
zorvex_kernel_library(arch_arm_xscale_pxa2x0_lcd SOURCES ${d}/pxa2x0_lcd.cc
  DEPS arch_arm_xscale_pxa2x0 dev_rasops dev_wsfont)
# The AC'97 controller as the codec layer's host and an audio device.
zorvex_kernel_library(arch_arm_xscale_pxaacu SOURCES ${d}/pxa2x0_ac97.cc
  DEPS arch_arm_xscale_pxa2x0 dev_ac97 dev_auconv)
zorvex_intr_mask(arch_arm_xscale_pxa2x0 arch_arm_xscale_pxa2x0_dmover arch_arm_xscale_pxauart
  arch_arm_xscale_pxa2x0_lcd)
zorvex_intr_mask(arch_arm_xscale_pxaacu)
# The PC Card sockets over a board's back end.
zorvex_kernel_library(arch_arm_xscale_pxa2x0_pcic SOURCES ${d}/pxa2x0_pcic.cc
  DEPS arch_arm_xscale_pxa2x0 dev_pcmcia)
zorvex_intr_mask(arch_arm_xscale_pxa2x0_pcic)

# The XScale performance-monitoring unit: per-process and kernel
# counters, the profiling clock and the overflow interrupt; then the
# performance-counter system calls and the LWP code's hooks, which a
# configuration selects (XSCALE_PMC).
zorvex_kernel_library(arch_arm_xscale_pmc SOURCES ${d}/xscale_pmc.cc)
zorvex_kernel_library(arch_arm_xscale_pmc_calls SOURCES ${d}/xscale_pmc_hooks.cc
  ${PROJECT_SOURCE_DIR}/arch/arm/arm32/sys_pmc.cc
  DEPS arch_arm_xscale_pmc)
zorvex_intr_mask(arch_arm_xscale_pmc_calls)
zorvex_intr_mask(arch_arm_xscale_pmc)

# The i80321's watchdog, offered to the system monitor.
zorvex_kernel_library(arch_arm_xscale_iopwdog SOURCES ${d}/i80321_wdog.cc
  DEPS arch_arm_xscale_i80321_iop)
zorvex_intr_mask(arch_arm_xscale_iopwdog)

# The i80321's Application Accelerator Unit, a data-mover back end.
zorvex_kernel_library(arch_arm_xscale_iopaau SOURCES ${d}/i80321_aau.cc ${d}/iopaau.cc
  DEPS arch_arm_xscale_i80321_iop dev_dmover)
zorvex_intr_mask(arch_arm_xscale_iopaau)

# The I2C unit's transfers, byte operations and slave mode.
zorvex_kernel_library(arch_arm_xscale_pxa2x0_i2c SOURCES ${d}/pxa2x0_i2c.cc
  DEPS arch_arm_xscale_pxa2x0)
zorvex_intr_mask(arch_arm_xscale_pxa2x0_i2c)

# The PXA27x's USB device controller, switched on and configured.
zorvex_kernel_library(arch_arm_xscale_pxaudc SOURCES ${d}/pxa27x_udc.cc
  DEPS arch_arm_xscale_pxa2x0)
zorvex_intr_mask(arch_arm_xscale_pxaudc)

# The PXA27x's USB host controller on the OpenHCI core.
zorvex_kernel_library(arch_arm_xscale_pxaohci SOURCES ${d}/pxa27x_ohci.cc
  DEPS arch_arm_xscale_pxa2x0 dev_ohci)
zorvex_intr_mask(arch_arm_xscale_pxaohci)

# The real-time clock as the time-of-day clock.
zorvex_kernel_library(arch_arm_xscale_pxartc SOURCES ${d}/pxartc.cc
  DEPS arch_arm_xscale_pxa2x0 kern_time)
zorvex_intr_mask(arch_arm_xscale_pxartc)

# The shared interrupt of GPIO pins 2 and up, for a board whose chips
# interrupt there (option PXA2X0_GPIO_SHARED_INTR).
# What a kernel built for the PXA27x as well carries (option
# CPU_XSCALE_PXA270).
zorvex_kernel_library(arch_arm_xscale_pxa27x SOURCES ${d}/pxa27x_configured.cc)
zorvex_kernel_library(arch_arm_xscale_pxa2x0_gpiox SOURCES ${d}/pxa2x0_gpio_dispatch.cc
  DEPS arch_arm_xscale_pxa2x0)
zorvex_intr_mask(arch_arm_xscale_pxa2x0_gpiox)
