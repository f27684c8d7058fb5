# The CP3100 runs the IQ80321's start-up, set-up, clock start, reset and
# I/O processor attachment unchanged (conf/files.iq80321 attaches it);
# only its display and its PCI interrupt map are its own.
set(d ${PROJECT_SOURCE_DIR}/arch)
zorvex_arm32_board(brimos_cp3100 MASK COM PT_COUNT 10 SOURCES
  ${d}/brimos/iq80321/iq80321_start.cc
  ${d}/brimos/iq80321/iq80321_machdep.cc
  ${d}/brimos/cp3100/cp3100_leds.cc
  ${d}/brimos/iq80321/iq80321_hardclock.cc
  ${d}/brimos/iq80321/iq80321_clock.cc
  ${d}/brimos/cp3100/cp3100_pci.cc
  ${d}/brimos/iopobio/i80321_pci_route.cc
  ${d}/brimos/iopobio/obio_space.cc
  ${d}/brimos/iopobio/obio_bs_ops.cc
  ${d}/brimos/iopobio/iop_tables.cc
  DEPS arch_arm_xscale_i80321 arch_arm_xscale_pmc arch_arm_xscale arch_arm arch_arm_pmap
    dev_com kern_prf libprop dev_pci)
