# The IQ80321's start-up code, display, console, clock start and reset,
# with the ARM port's machine-dependent services its images take;
# conf/std.iq80321 names this library for its images. Its start-up links
# a tenth second-level table, the device windows'.
set(d ${PROJECT_SOURCE_DIR}/arch)
zorvex_arm32_board(brimos_iq80321 MASK COM PT_COUNT 10 SOURCES
  ${d}/brimos/iq80321/iq80321_start.cc
  ${d}/brimos/iq80321/iq80321_machdep.cc
  ${d}/brimos/iq80321/iq80321_7seg.cc
  ${d}/brimos/iopobio/iop_7seg.cc
  ${d}/brimos/iq80321/iq80321_hardclock.cc
  ${d}/brimos/iq80321/iq80321_pci.cc
  ${d}/brimos/iopobio/i80321_pci_route.cc
  ${d}/brimos/iq80321/iq80321_clock.cc
  ${d}/brimos/iopobio/obio_space.cc
  ${d}/brimos/iopobio/obio_bs_ops.cc
  ${d}/brimos/iopobio/iop_tables.cc
  DEPS arch_arm_xscale_i80321 arch_arm_xscale_pmc arch_arm_xscale arch_arm arch_arm_pmap
    dev_com kern_prf libprop dev_pci)

# The on-board bus with the console, and the I/O processor's board part
# at mainbus with the chipset's interrupt slots, which conf/files.iq80321
# attaches; the board's library brings its interrupt map.
zorvex_board_library(brimos_iq80321_obio MASK SOURCES
  ${d}/brimos/iopobio/obio.cc
  ${d}/brimos/iopobio/com_obio.cc
  DEPS brimos_iq80321 dev_com_tty arch_arm_xscale_i80321)
zorvex_board_library(brimos_iq80321_iop MASK SOURCES
  ${d}/brimos/iq80321/i80321_mainbus.cc
  ${d}/brimos/iopobio/i80321_regs.cc
  ${d}/brimos/iq80321/iq80321_pci_chipset.cc
  DEPS arch_arm_xscale_i80321_iop arch_arm_xscale_i80321 dev_pci)
