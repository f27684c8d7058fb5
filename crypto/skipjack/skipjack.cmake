# Skipjack.
zorvex_kernel_library(crypto_skipjack SOURCES ${CMAKE_CURRENT_LIST_DIR}/skipjack.cc)
