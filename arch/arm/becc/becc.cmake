# The BECC companion chip: its interrupt controller and priority masks
# (the mask model of "machine/intr.h", ci_cpl the set of blocked sources),
# the clock on timer A, the PCI host and its bus-space tags, its
# attachment; the reset button, for images with it.
set(d ${CMAKE_CURRENT_LIST_DIR})
zorvex_kernel_library(arch_arm_becc SOURCES
  ${d}/becc_icu.cc
  ${d}/becc_timer.cc
  ${d}/becc_pci.cc
  ${d}/becc_space.cc
  ${d}/becc.cc
  DEPS arch_arm_xscale_i80200 dev_pci)
zorvex_kernel_library(arch_arm_beccbut SOURCES ${d}/beccbut.cc
  DEPS arch_arm_becc dev_sysmon)
zorvex_intr_mask(arch_arm_becc arch_arm_beccbut)
