# The MB86960/MB86965 Ethernet core, machine-independent; the PC Card
# attachment uses it.
zorvex_kernel_library(dev_mb86960 SOURCES ${CMAKE_CURRENT_LIST_DIR}/mb86960.cc
  DEPS net_if kern_autoconf)
