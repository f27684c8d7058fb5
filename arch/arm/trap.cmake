# Exceptions and system calls: the entry and exit glue of the core model,
# ASTs, system-call dispatch, aborts, undefined instructions, signal frames
# and machine contexts, and the rest of an LWP's user registers.
set(ARM_TRAP_DIR ${CMAKE_CURRENT_LIST_DIR}/arm32)
zorvex_kernel_library(arch_arm_trap SOURCES
  ${ARM_TRAP_DIR}/exception.cc
  ${ARM_TRAP_DIR}/ast.cc
  ${ARM_TRAP_DIR}/syscall.cc
  ${ARM_TRAP_DIR}/fault.cc
  ${ARM_TRAP_DIR}/undefined.cc
  ${ARM_TRAP_DIR}/sig_machdep.cc
  ${ARM_TRAP_DIR}/process_machdep.cc
  ${ARM_TRAP_DIR}/sys_machdep.cc
  ${ARM_TRAP_DIR}/fiq.cc
  DEPS arch_arm kern_syscall)
# Raw I/O's mapping of user pages into kernel space, over the VM system.
zorvex_kernel_library(arch_arm_vmapbuf SOURCES ${ARM_TRAP_DIR}/vm_machdep.cc
  DEPS uvm arch_arm_pmap kern_prf)
