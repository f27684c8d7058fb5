# Camellia.
zorvex_kernel_library(crypto_camellia SOURCES ${CMAKE_CURRENT_LIST_DIR}/camellia.cc)
