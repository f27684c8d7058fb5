# The entropy pool with its sources and sinks, and the kernel generators.
set(d ${CMAKE_CURRENT_LIST_DIR})
zorvex_kernel_library(kern_rnd SOURCES
  ${d}/kern_rndpool.cc
  ${d}/kern_rndq.cc
  ${d}/subr_cprng.cc
  DEPS crypto_nist_ctr_drbg libkern_rngtest kern_time kern_thread kern_mem kern_sync kern_prf)
# /dev/random and /dev/urandom.
zorvex_kernel_library(dev_rnd SOURCES ${d}/../dev/rndpseudo.cc
  DEPS kern_rnd kern_vfs kern_proc secmodel)
# PaX: the write-or-execute restriction and address-space randomisation.
zorvex_kernel_library(kern_pax SOURCES ${d}/kern_pax.cc
  DEPS libkern_arc4 kern_rnd kern_proc)
# File associations, verified exec and /dev/veriexec.
zorvex_kernel_library(kern_veriexec SOURCES ${d}/kern_fileassoc.cc ${d}/kern_veriexec.cc
    ${d}/../dev/verified_exec.cc
  DEPS kern_vfs kern_proc secmodel libprop kern_sync kern_mem kern_prf)
zorvex_vnode_if_header(kern_veriexec)
