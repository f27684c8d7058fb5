# The cryptographic framework, transform descriptors and software bindings,
# the software driver, AES-GMAC and AES-XCBC-MAC, Deflate and gzip.
set(d ${CMAKE_CURRENT_LIST_DIR})
zorvex_kernel_library(opencrypto_macs SOURCES ${d}/gmac.cc ${d}/xcbc_mac.cc
  DEPS crypto_rijndael)

# zlib's header is a host header: one glue file includes it and offers
# plain C-linkage calls to the kernel side.
find_package(ZLIB REQUIRED)
zorvex_host_library(opencrypto_zlib SOURCES ${d}/zlib/zlib_glue.cc DEPS ZLIB::ZLIB)

zorvex_kernel_library(opencrypto SOURCES
  ${d}/crypto.cc
  ${d}/xform.cc
  ${d}/cryptosoft.cc
  ${d}/deflate.cc
  ${d}/cryptodev.cc
  DEPS opencrypto_macs opencrypto_zlib crypto_rijndael crypto_des crypto_blowfish
    crypto_camellia crypto_cast128 crypto_skipjack libkern_arc4)

# The device and its descriptors, and the knobs under "kern".
zorvex_kernel_library(opencrypto_dev SOURCES ${d}/cryptodev_file.cc
  DEPS opencrypto kern_vfs kern_proc kern_autoconf kern_time)
