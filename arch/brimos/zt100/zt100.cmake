# The ZT100 test board's start-up code, levels, clock and console, with the
# ARM port's machine-dependent services its images take; conf/ZT100 names
# this library for its images.
set(d ${PROJECT_SOURCE_DIR}/arch)
zorvex_arm32_board(brimos_zt100 MASK SOURCES
  ${d}/brimos/zt100/zt100_machdep.cc
  ${d}/brimos/zt100/zt100_intr.cc
  ${d}/brimos/zt100/zt100_cons.cc
  DEPS arch_arm arch_arm_pmap dev_com kern_prf libprop)
# Its devices at mainbus, which conf/files.zt100 attaches.
zorvex_board_library(brimos_zt100_devs MASK SOURCES ${d}/brimos/zt100/zt100_devs.cc
  DEPS dev_com_tty dev_ata dev_wdc_taskfile arch_arm_mainbus)
