# The Prism/WaveLAN-class 802.11b core, bus-independent.
zorvex_kernel_library(dev_wi SOURCES ${CMAKE_CURRENT_LIST_DIR}/wi.cc DEPS net_if kern_autoconf)
