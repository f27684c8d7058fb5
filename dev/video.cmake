# The video capture class.
set(d ${CMAKE_CURRENT_LIST_DIR})
zorvex_kernel_library(dev_video SOURCES ${d}/video.cc
  DEPS kern_autoconf kern_proc kern_mem kern_sync kern_prf)
zorvex_vnode_if_header(dev_video)
