# The BRH's start-up code, display, console and reset, with the ARM
# port's machine-dependent services its images take; the BECC at mainbus,
# which conf/files.adi_brh attaches.
set(d ${PROJECT_SOURCE_DIR}/arch)
zorvex_arm32_board(brimos_adi_brh MASK COM SOURCES
  ${d}/brimos/adi_brh/brh_start.cc
  ${d}/brimos/adi_brh/brh_machdep.cc
  ${d}/brimos/adi_brh/brh_7seg.cc
  ${d}/brimos/adi_brh/brh_space.cc
  ${d}/brimos/iopobio/obio_bs_ops.cc
  DEPS arch_arm_becc arch_arm_xscale_i80200 arch_arm_xscale_pmc arch_arm_xscale
    arch_arm arch_arm_pmap dev_com kern_prf libprop)
zorvex_board_library(brimos_adi_brh_becc MASK SOURCES ${d}/brimos/adi_brh/becc_mainbus.cc
  DEPS arch_arm_becc brimos_adi_brh)
# The console UART's attachment beside the chip.
zorvex_board_library(brimos_adi_brh_com MASK SOURCES ${d}/brimos/adi_brh/com_becc.cc
  DEPS brimos_adi_brh arch_arm_becc dev_com_tty)
