# The Fusion-MPT PCI front end.
zorvex_kernel_library(dev_mpt_pci SOURCES ${CMAKE_CURRENT_LIST_DIR}/mpt_pci.cc
  DEPS dev_mpt dev_pci kern_autoconf kern_prf)
