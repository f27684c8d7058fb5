# What the two Symbios drivers share: the attach, the chip and bus resets,
# the bus-mode change, the FIFO clear, the ioctl, the transfer tables, the
# negotiations and the data pointers.
zorvex_kernel_library(dev_siop_common SOURCES ${CMAKE_CURRENT_LIST_DIR}/siop_common.cc
  DEPS dev_scsipi kern_autoconf kern_prf)
