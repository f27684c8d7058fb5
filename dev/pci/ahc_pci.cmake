# The aic7xxx PCI front end.
zorvex_kernel_library(dev_ahc_pci SOURCES ${CMAKE_CURRENT_LIST_DIR}/ahc_pci.cc
  DEPS dev_aic7xxx kern_autoconf kern_prf)
