# Disks: the disk record and label checks, buffer-queue strategies and I/O
# statistics.
set(d ${CMAKE_CURRENT_LIST_DIR})
zorvex_kernel_library(kern_disk SOURCES
  ${d}/subr_disk.cc
  ${d}/subr_iostat.cc
  ${d}/subr_bufq.cc
  ${d}/bufq_sorted.cc
  ${d}/bufq_fcfs.cc
  ${d}/bufq_disksort.cc
  ${d}/bufq_readprio.cc
  ${d}/bufq_priocscan.cc
  DEPS kern_proc libprop kern_mem kern_sync kern_prf)
# Root and dump device selection, the option-string parser, trace hooks and
# default routines.
zorvex_kernel_library(kern_subr SOURCES ${d}/kern_subr.cc
  DEPS dev_dkwedge kern_disk kern_autoconf kern_proc kern_prf)
# Raw device I/O over the VM system's wiring and the machine's mapping of
# user pages.
zorvex_kernel_library(kern_physio SOURCES ${d}/kern_physio.cc
  DEPS kern_thread kern_mem kern_sync kern_prf)
# The disk below a device vnode (images with the vnode layer).
zorvex_kernel_library(kern_disk_vnode SOURCES ${d}/subr_disk_vnode.cc DEPS kern_disk kern_vfs)
