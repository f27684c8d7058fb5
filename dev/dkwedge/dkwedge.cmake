# Disk wedges, GPT discovery and the wedge device "dk".
set(d ${CMAKE_CURRENT_LIST_DIR})
zorvex_kernel_library(dev_dkwedge SOURCES
  ${d}/dkwedge.cc
  ${d}/dk.cc
  ${d}/dkwedge_gpt.cc
  DEPS kern_disk kern_physio kern_vfs kern_autoconf kern_thread opencrypto_zlib)
