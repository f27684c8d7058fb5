# The ISP PCI front end.
zorvex_kernel_library(dev_isp_pci SOURCES ${CMAKE_CURRENT_LIST_DIR}/isp_pci.cc
  ${CMAKE_CURRENT_LIST_DIR}/isp_pci_2400.cc
  DEPS dev_isp dev_pci kern_autoconf kern_prf)
