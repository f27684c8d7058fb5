# The Symbios drivers' PCI side: the product table, its lookup, the two
# matches, the shared attach and the PCI part of the chip reset.
zorvex_kernel_library(dev_siop_pci SOURCES ${CMAKE_CURRENT_LIST_DIR}/siop_pci_common.cc
  DEPS dev_pci libprop kern_autoconf kern_prf)
