# The Intel gigabit Ethernet driver.
set(d ${CMAKE_CURRENT_LIST_DIR})
zorvex_kernel_library(dev_wm SOURCES
  ${d}/if_wm.cc
  ${d}/if_wm_nvm.cc
  ${d}/if_wm_phy.cc
  ${d}/if_wm_reset.cc
  DEPS dev_pci dev_mii kern_autoconf kern_prf)
# Its attachment, apart: it needs the PCI bus's services and the property
# library, which the PHY drivers' tests of dev_wm's access paths do not.
zorvex_kernel_library(dev_wm_attach SOURCES
  ${d}/if_wm_attach.cc
  ${d}/if_wm_tbi.cc
  ${d}/if_wm_gmii.cc
  ${d}/if_wm_ctl.cc
  ${d}/if_wm_init.cc
  ${d}/if_wm_rx.cc
  ${d}/if_wm_tx.cc
  DEPS dev_wm dev_pci libprop net_if)
