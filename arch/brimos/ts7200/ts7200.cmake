# The TS-7200's start-up code, console and reset, its PC/104 bus space and
# interrupt routing, with the ARM port's machine-dependent services its
# images take; conf/std.ts7200 names this library for its images.
set(d ${PROJECT_SOURCE_DIR}/arch)
zorvex_arm32_board(brimos_ts7200 MASK OWN_EXTENT SOURCES
  ${d}/brimos/ts7200/ts7200_machdep.cc
  ${d}/brimos/ts7200/isa_io.cc
  DEPS arch_ep93xx arch_ep93xx_epcom arch_arm arch_arm_pmap dev_plcom dev_isa kern_mem kern_prf
    libprop)

# The board PLD and the CompactFlash socket on its bus, which
# conf/files.ts7200 attaches.
zorvex_board_library(brimos_ts7200_tspld MASK SOURCES ${d}/brimos/ts7200/tspld.cc
  DEPS brimos_ts7200 arch_ep93xx kern_autoconf kern_sysctl_base)
zorvex_board_library(brimos_ts7200_wdc MASK SOURCES ${d}/brimos/ts7200/wdc_ts.cc
  DEPS arch_ep93xx dev_ata)

# The optional clock chip on the board PLD's bus.
zorvex_board_library(brimos_ts7200_tsrtc MASK SOURCES ${d}/brimos/ts7200/tsrtc.cc
  DEPS dev_mc146818 kern_autoconf)

# The TS-ETH10 card on the PC/104 bus.
zorvex_board_library(brimos_ts7200_tscs MASK SOURCES ${d}/brimos/ts7200/tscs_isa.cc
  DEPS dev_cs89x0 dev_isa arch_ep93xx)

# The TS-DIO24 board on the PC/104 bus.
zorvex_kernel_library(brimos_ts7200_tsdio SOURCES ${d}/brimos/ts7200/tsdio.cc
  DEPS dev_isa kern_autoconf)
