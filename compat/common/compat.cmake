# The old-release system calls and the module "compat" that installs them.
set(d ${CMAKE_CURRENT_LIST_DIR})
zorvex_kernel_library(compat_common SOURCES ${d}/compat_mod.cc ${d}/compat_43.cc ${d}/compat_exec.cc ${d}/compat_vfs.cc ${d}/compat_if.cc ${d}/compat_dev.cc
  ${d}/compat_ipc.cc ${d}/compat_sig.cc
  ${d}/compat_conv.cc ${d}/compat_files.cc ${d}/tty_43.cc
  ${d}/compat_socket.cc ${d}/compat_accrights.cc
  ${PROJECT_SOURCE_DIR}/arch/arm/arm32/compat_16_machdep.cc
  ${PROJECT_SOURCE_DIR}/arch/arm/arm32/compat_13_machdep.cc DEPS kern_vfs kern_module)
zorvex_vnode_if_header(compat_common)
# The release-5.0 routing socket (family 17) beside the current one.
zorvex_kernel_library(compat_rtsock50 SOURCES ${d}/rtsock_50.cc ${d}/rtsock_14.cc DEPS net_if kern_uipc kern_mem)
