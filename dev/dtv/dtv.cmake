# The digital-TV framework: its fixed-point logarithm, and the device with
# its DVR ring and demultiplexer filters.
set(d ${CMAKE_CURRENT_LIST_DIR})
zorvex_kernel_library(dev_dtv_math SOURCES ${d}/dtv_math.cc)
zorvex_kernel_library(dev_dtv SOURCES ${d}/dtv_device.cc ${d}/dtv_buffer.cc ${d}/dtv_demux.cc
  ${d}/dtv_scatter.cc
  DEPS kern_autoconf kern_vfs kern_proc kern_mem kern_sync kern_prf)
zorvex_vnode_if_header(dev_dtv)
