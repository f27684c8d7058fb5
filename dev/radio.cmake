# The radio tuner class.
set(d ${CMAKE_CURRENT_LIST_DIR})
zorvex_kernel_library(dev_radio SOURCES ${d}/radio.cc DEPS kern_autoconf kern_prf)
zorvex_vnode_if_header(dev_radio)
