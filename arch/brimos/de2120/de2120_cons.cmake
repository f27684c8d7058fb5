# The DE2120's console set-up, on the SoC's bus-space tag: board code, in a
# library of its own so that the console tests take it without the rest of
# the board.
zorvex_kernel_library(dev_mvuart_cons SOURCES ${CMAKE_CURRENT_LIST_DIR}/de2120_consinit.cc
  DEPS dev_com arch_marvell)
