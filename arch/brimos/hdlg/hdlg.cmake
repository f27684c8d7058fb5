# The HDL-G's start-up code, console and way out, with the ARM port's
# machine-dependent services its images take; conf/std.hdlg names this
# library for its images. Its start-up links a tenth second-level table,
# the device windows'.
set(d ${PROJECT_SOURCE_DIR}/arch)
zorvex_arm32_board(brimos_hdlg MASK COM PT_COUNT 10 SOURCES
  ${d}/brimos/hdlg/hdlg_start.cc
  ${d}/brimos/hdlg/hdlg_machdep.cc
  ${d}/brimos/iopobio/obio_space.cc
  ${d}/brimos/iopobio/obio_bs_ops.cc
  ${d}/brimos/iopobio/iop_tables.cc
  DEPS arch_arm_xscale_i80321 arch_arm_xscale arch_arm arch_arm_pmap dev_com kern_prf libprop)

# The on-board bus and its devices, and the I/O processor's board part at
# mainbus, which conf/files attaches.
zorvex_board_library(brimos_hdlg_obio MASK SOURCES
  ${d}/brimos/iopobio/obio.cc
  ${d}/brimos/iopobio/com_obio.cc
  ${d}/brimos/hdlg/btn_obio.cc
  DEPS brimos_hdlg dev_com_tty arch_arm_xscale_i80321)
zorvex_board_library(brimos_hdlg_iop MASK SOURCES ${d}/brimos/hdlg/hdlg_iop.cc
  ${d}/brimos/iopobio/i80321_pci_route.cc
  ${d}/brimos/iopobio/i80321_regs.cc
  DEPS arch_arm_xscale_i80321_iop arch_arm_xscale_i80321 dev_pci)
