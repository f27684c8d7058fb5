# AES: core, context layer and block-and-mode layer.
zorvex_kernel_library(crypto_rijndael SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/rijndael-alg-fst.cc
  ${CMAKE_CURRENT_LIST_DIR}/rijndael.cc
  ${CMAKE_CURRENT_LIST_DIR}/rijndael-api-fst.cc)
