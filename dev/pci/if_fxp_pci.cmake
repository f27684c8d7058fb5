# The i8255x's PCI front end.
zorvex_kernel_library(dev_fxp_pci SOURCES ${CMAKE_CURRENT_LIST_DIR}/if_fxp_pci.cc
  DEPS dev_fxp dev_pci kern_autoconf)
