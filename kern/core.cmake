# Core dumps: the name rules, the checks on the file and the ELF32 writer.
set(d ${CMAKE_CURRENT_LIST_DIR})
zorvex_kernel_library(kern_core SOURCES
  ${d}/kern_core.cc
  ${d}/core_elf32.cc
  DEPS kern_exec kern_vfs uvm)
# Process accounting.
zorvex_kernel_library(kern_acct SOURCES ${d}/kern_acct.cc DEPS kern_sig kern_vfs)
# Kernel tracing.
zorvex_kernel_library(kern_ktrace SOURCES ${d}/kern_ktrace.cc DEPS kern_sig kern_vfs)
# The process-table queries.
zorvex_kernel_library(kern_proc_sysctl SOURCES ${d}/kern_proc_sysctl.cc DEPS kern_proc uvm)
# Process tracing.
zorvex_kernel_library(kern_ptrace SOURCES ${d}/sys_process.cc DEPS kern_sig uvm)
# The native core writer, which the a.out formats name.
zorvex_kernel_library(kern_core_zorvex SOURCES
  ${d}/core_zorvex.cc
  ${PROJECT_SOURCE_DIR}/arch/arm/arm32/core_machdep.cc
  DEPS arch_arm_trap uvm)
