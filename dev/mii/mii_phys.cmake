# Clause 22 frames clocked by software, for controllers that expose MDC
# and MDIO as register bits.
zorvex_kernel_library(dev_mii_bitbang SOURCES ${CMAKE_CURRENT_LIST_DIR}/mii_bitbang.cc
  DEPS kern_prf)
