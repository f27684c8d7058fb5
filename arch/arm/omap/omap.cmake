# The OMAP2: its bus-space and bus-DMA tags and its units in the device
# tree (the two on-chip buses with their critical units first, the
# interrupt controller, the GPIO modules and their cascades, the memory
# controller, the L3 interconnect, the timers with the clock and delay,
# the 32 kHz watchdog and the UARTs' attachment).
set(d ${CMAKE_CURRENT_LIST_DIR})
zorvex_kernel_library(arch_omap2 SOURCES
  ${d}/omap_space.cc
  ${d}/omap2_icu.cc
  ${d}/omap2_obio.cc
  ${d}/omap2_gpio.cc
  ${d}/omap2_gpmc.cc
  ${d}/omap2_l3i.cc
  ${d}/omap_mputmr.cc
  ${d}/omap_wdt32k.cc
  ${d}/obio_com.cc
  DEPS arch_arm arch_arm_pmap arch_arm_v6 kern_autoconf dev_com dev_com_tty dev_gpio)

# The SDP2420's SMC91C9x behind the memory controller, which
# conf/files.omap2 attaches.
zorvex_kernel_library(arch_omap2_sm SOURCES ${d}/if_sm_gpmc.cc DEPS arch_omap2 dev_smc91cxx)
