# The Symbios drivers' PCI side: the product table, its lookup, the two
# matches, the shared attach and the PCI part of the chip reset.
zorvex_kernel_library(dev_siop_pci SOURCES ${CMAKE_CURRENT_LIST_DIR}/siop_pci_common.cc
  DEPS dev_pci libprop kern_autoconf kern_prf)
# The classic driver's PCI attachment.
zorvex_kernel_library(dev_siop_pci_siop SOURCES ${CMAKE_CURRENT_LIST_DIR}/siop_pci.cc
  DEPS dev_siop dev_siop_pci kern_autoconf)
# The enhanced driver's PCI attachment.
zorvex_kernel_library(dev_siop_pci_esiop SOURCES ${CMAKE_CURRENT_LIST_DIR}/esiop_pci.cc
  DEPS dev_esiop dev_siop_pci kern_autoconf)
