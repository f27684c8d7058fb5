# MB86960-based Ethernet cards.
zorvex_kernel_library(dev_mbe_pcmcia SOURCES ${CMAKE_CURRENT_LIST_DIR}/if_mbe_pcmcia.cc
  DEPS dev_pcmcia dev_mb86960)
