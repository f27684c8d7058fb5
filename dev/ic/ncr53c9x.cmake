# The NCR 53C9x SCSI core: the queue, selection, the phase machine and the
# message protocol, below a front end's register access and transfer engine.
zorvex_kernel_library(dev_ncr53c9x SOURCES ${CMAKE_CURRENT_LIST_DIR}/ncr53c9x.cc
  DEPS dev_scsipi kern_autoconf kern_prf)
