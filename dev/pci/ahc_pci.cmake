# The aic7xxx PCI front end.
zorvex_kernel_library(dev_ahc_pci SOURCES ${CMAKE_CURRENT_LIST_DIR}/ahc_pci.cc
  DEPS dev_aic7xxx dev_pci libprop kern_autoconf kern_mem kern_prf)
