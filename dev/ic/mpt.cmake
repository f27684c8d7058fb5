# The Fusion-MPT chip core, its printers and its kernel glue.
set(d ${CMAKE_CURRENT_LIST_DIR})
zorvex_kernel_library(dev_mpt SOURCES ${d}/mpt.cc ${d}/mpt_debug.cc ${d}/mpt_zorvex.cc
  DEPS libprop kern_mem kern_prf)
