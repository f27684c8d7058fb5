# The IQ80310-family start-up code, display, console, board interrupts,
# clock and reset, with the ARM port's machine-dependent services their
# images take; the two boards' records, one per board, which
# conf/std.iq80310 and conf/std.teamasa_npwr name. Its start-up links a
# tenth second-level table, the i80312 windows'.
set(d ${PROJECT_SOURCE_DIR}/arch)
zorvex_arm32_board(brimos_iq80310 MASK COM PT_COUNT 10 SOURCES
  ${d}/brimos/iq80310/iq80310_start.cc
  ${d}/brimos/iq80310/iq80310_machdep.cc
  ${d}/brimos/iq80310/iq80310_7seg.cc
  ${d}/brimos/iopobio/iop_7seg.cc
  ${d}/brimos/iq80310/iq80310_intr.cc
  ${d}/brimos/iq80310/iq80310_timer.cc
  ${d}/brimos/iopobio/obio_space.cc
  ${d}/brimos/iopobio/obio_bs_ops.cc
  ${d}/brimos/iopobio/iop_tables.cc
  DEPS arch_arm_xscale_i80200 arch_arm_xscale_i80312 arch_arm_xscale_pmc arch_arm_xscale
    arch_arm arch_arm_pmap dev_com kern_prf libprop)
zorvex_kernel_library(brimos_iq80310_iq SOURCES ${d}/brimos/iq80310/iq80310_board.cc)
zorvex_kernel_library(brimos_teamasa_npwr SOURCES ${d}/brimos/iq80310/teamasa_npwr_board.cc)

# The on-board bus with the console, and the i80312's board part at
# mainbus with the PCI interrupt routing, which conf/files.iq80310
# attaches.
zorvex_board_library(brimos_iq80310_obio MASK SOURCES
  ${d}/brimos/iopobio/obio.cc
  ${d}/brimos/iopobio/com_obio.cc
  DEPS brimos_iq80310 dev_com_tty)
zorvex_board_library(brimos_iq80310_iop MASK SOURCES
  ${d}/brimos/iq80310/i80312_mainbus.cc
  ${d}/brimos/iq80310/iq80310_pci.cc
  DEPS arch_arm_xscale_i80312 brimos_iq80310 dev_pci)

# The boards' RAID component-label reader, for kernels with RAID sets.
zorvex_kernel_library(brimos_iq80310_raid SOURCES ${d}/brimos/iq80310/iq80310_raid.cc
  DEPS dev_raidframe_label)
