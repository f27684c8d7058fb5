# The Marvell Orion SoC: the SoC bus and its windows, the interrupt
# controllers and clocks, the CPU timers.
set(d ${CMAKE_CURRENT_LIST_DIR})
zorvex_kernel_library(arch_marvell SOURCES
  ${d}/mvsoc.cc
  ${d}/mvsoc_space.cc
  ${d}/orion.cc
  ${d}/mvsoctmr.cc
)

# The SoC bus and its timer unit in the device tree.
zorvex_kernel_library(arch_marvell_autoconf SOURCES
  ${d}/mvsoc_autoconf.cc
  DEPS arch_marvell kern_autoconf)
