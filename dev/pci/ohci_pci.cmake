# The PCI attachment of OHCI controllers and the companion list.
zorvex_kernel_library(dev_ohci_pci SOURCES ${CMAKE_CURRENT_LIST_DIR}/ohci_pci.cc
  DEPS dev_ohci dev_pci kern_autoconf kern_prf)
