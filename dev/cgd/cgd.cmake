# The encrypted disk and its ciphers.
zorvex_kernel_library(dev_cgd SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/cgd.cc
  ${CMAKE_CURRENT_LIST_DIR}/cgd_crypto.cc
  DEPS dev_dksubr dev_dkwedge kern_disk kern_disk_vnode kern_physio kern_vfs kern_autoconf
  crypto_rijndael crypto_des crypto_blowfish)
