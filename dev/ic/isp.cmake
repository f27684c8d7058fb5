# The ISP chip core, its bookkeeping, its stand-in firmware and its kernel glue.
set(d ${CMAKE_CURRENT_LIST_DIR})
zorvex_kernel_library(dev_isp SOURCES ${d}/isp.cc ${d}/isp_library.cc ${d}/isp_fw.cc ${d}/isp_fc.cc ${d}/isp_fabric.cc ${d}/isp_fcinit.cc ${d}/isp_ioctl.cc ${d}/isp_control.cc
  ${d}/isp_zorvex.cc DEPS kern_mem kern_prf libprop)
