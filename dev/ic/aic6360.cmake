# The AIC-6360 SCSI core: the command queue and the initiator's phase
# machine over programmed I/O through the chip's FIFO.
zorvex_kernel_library(dev_aic6360 SOURCES ${CMAKE_CURRENT_LIST_DIR}/aic6360.cc
  DEPS dev_scsipi kern_autoconf kern_prf)
