# Terminals: the terminal record and line processing, reads, writes,
# control commands and job signals, line disciplines and character lists.
set(d ${CMAKE_CURRENT_LIST_DIR})
zorvex_kernel_library(kern_tty SOURCES
  ${d}/tty.cc
  ${d}/tty_rw.cc
  ${d}/tty_subr.cc
  ${d}/tty_conf.cc
  ${d}/tty_pty.cc
  DEPS libkern_proc kern_proc kern_thread kern_mem kern_sync kern_prf)
# /dev/tty, over the vnode layer.
zorvex_kernel_library(kern_tty_ctty SOURCES ${d}/tty_tty.cc DEPS kern_tty kern_vfs)
# The clone device, over descriptors and the vnode layer.
zorvex_kernel_library(kern_tty_ptm SOURCES ${d}/tty_ptm.cc DEPS kern_tty kern_vfs)
