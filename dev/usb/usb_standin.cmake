# The generic EHCI code's stand-in until the USB stack lands, and the
# Marvell attachment of the EHCI controllers.
set(d ${CMAKE_CURRENT_LIST_DIR})
zorvex_kernel_library(dev_ehci_standin SOURCES ${d}/ehci_standin.cc DEPS kern_prf)
zorvex_kernel_library(dev_ehci_mv SOURCES ${CMAKE_SOURCE_DIR}/dev/marvell/ehci_mv.cc
  DEPS dev_ehci_standin arch_marvell kern_autoconf arch_arm kern_prf)
