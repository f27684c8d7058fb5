# The module system, modctl and the system calls modules install, and the
# kernel-linker operations of a kernel without a linker (a library of its
# own, so tests can put a linker of theirs in its place).
set(d ${CMAKE_CURRENT_LIST_DIR})
zorvex_kernel_library(kern_module SOURCES
  ${d}/kern_module.cc
  ${d}/kern_modctl.cc
  DEPS kern_proc kern_autoconf kern_syscall libprop)
zorvex_vnode_if_header(kern_module)
zorvex_kernel_library(kern_kobj SOURCES ${d}/kern_kobj_stub.cc DEPS kern_prf)
# CPU frequency scaling's front end.
zorvex_kernel_library(kern_cpufreq SOURCES ${d}/subr_cpufreq.cc DEPS kern_thread kern_mem)
# kern.vnode's listing (images with the sysctl tree and the VFS).
zorvex_kernel_library(kern_vnode_sysctl SOURCES ${d}/vfs_sysctl_vnode.cc DEPS kern_vfs)
zorvex_vnode_if_header(kern_vnode_sysctl)
# The firmware loader.
zorvex_kernel_library(kern_firmload SOURCES ${d}/subr_firmload.cc DEPS kern_vfs kern_mem)
zorvex_vnode_if_header(kern_firmload)
# The kernel symbol table and /dev/ksyms.
zorvex_kernel_library(kern_ksyms SOURCES ${d}/kern_ksyms.cc DEPS kern_vfs kern_mem libkern)
