# Signals and their system calls, process exit and wait, the LWP calls,
# profiling, reboot and the indirect calls.
set(d ${CMAKE_CURRENT_LIST_DIR})
zorvex_kernel_library(kern_sig SOURCES
  ${d}/kern_sig.cc
  ${d}/sys_sig.cc
  ${d}/kern_exit.cc
  ${d}/sys_lwp.cc
  ${d}/subr_prof.cc
  ${d}/kern_xxx.cc
  ${d}/sys_syscall.cc
  DEPS kern_proc kern_timeconv)
# Program execution: the exec switch, the ELF32 loader, scripts and the
# support routines.
zorvex_kernel_library(kern_exec SOURCES
  ${d}/kern_exec.cc
  ${d}/exec_subr.cc
  ${d}/exec_elf32.cc
  ${d}/exec_script.cc
  DEPS kern_sig)
# The old a.out formats.
zorvex_kernel_library(kern_exec_aout SOURCES ${d}/exec_aout.cc DEPS kern_exec)
# exec's files from the file system.
if(EXISTS ${PROJECT_SOURCE_DIR}/kern/vfs.cmake)
  zorvex_kernel_library(kern_exec_vfs SOURCES ${d}/exec_vfs.cc DEPS kern_exec kern_vfs)
endif()
