# CTR_DRBG over AES-128.
zorvex_kernel_library(crypto_nist_ctr_drbg SOURCES ${CMAKE_CURRENT_LIST_DIR}/nist_ctr_drbg.cc
  DEPS crypto_rijndael)
