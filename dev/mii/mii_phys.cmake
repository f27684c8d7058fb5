# Clause 22 frames clocked by software, for controllers that expose MDC
# and MDIO as register bits.
zorvex_kernel_library(dev_mii_bitbang SOURCES ${CMAKE_CURRENT_LIST_DIR}/mii_bitbang.cc
  DEPS kern_prf)

# The PHY drivers beyond the Marvell one, and the generic status decoding
# they share.
set(d ${CMAKE_CURRENT_LIST_DIR})
zorvex_kernel_library(dev_mii_phys SOURCES
  ${d}/acphy.cc
  ${d}/amhphy.cc
  ${d}/bmtphy.cc
  ${d}/brgphy.cc
  ${d}/ciphy.cc
  ${d}/dmphy.cc
  ${d}/exphy.cc
  ${d}/gentbi.cc
  ${d}/glxtphy.cc
  ${d}/gphyter.cc
  ${d}/icsphy.cc
  ${d}/igphy.cc
  ${d}/inphy.cc
  ${d}/iophy.cc
  ${d}/lxtphy.cc
  ${d}/nsphy.cc
  ${d}/nsphyter.cc
  ${d}/pnaphy.cc
  ${d}/qsphy.cc
  ${d}/rgephy.cc
  ${d}/sqphy.cc
  ${d}/tlphy.cc
  ${d}/tqphy.cc
  ${d}/ukphy.cc
  ${d}/ukphy_subr.cc
  ${d}/urlphy.cc
  DEPS dev_mii kern_autoconf net_if)
