# DES and triple DES.
zorvex_kernel_library(crypto_des SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/des_enc.cc
  ${CMAKE_CURRENT_LIST_DIR}/set_key.cc)
