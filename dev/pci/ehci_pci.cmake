# The PCI attachment of EHCI controllers: firmware hand-over, quirks and
# the companions from the OHCI functions' list.
zorvex_kernel_library(dev_ehci_pci SOURCES ${CMAKE_CURRENT_LIST_DIR}/ehci_pci.cc
  DEPS dev_ehci dev_ohci_pci dev_pci kern_autoconf kern_prf)
