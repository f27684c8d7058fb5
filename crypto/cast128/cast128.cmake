# CAST-128.
zorvex_kernel_library(crypto_cast128 SOURCES ${CMAKE_CURRENT_LIST_DIR}/cast128.cc)
