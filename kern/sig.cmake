# Signals and their system calls, process exit and wait.
set(d ${CMAKE_CURRENT_LIST_DIR})
zorvex_kernel_library(kern_sig SOURCES
  ${d}/kern_sig.cc
  ${d}/sys_sig.cc
  ${d}/kern_exit.cc
  DEPS kern_proc)
