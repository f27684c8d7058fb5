# Blowfish.
zorvex_kernel_library(crypto_blowfish SOURCES ${CMAKE_CURRENT_LIST_DIR}/bf.cc)
