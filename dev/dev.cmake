# The 16550-family UART driver and its Marvell SoC attachment.
set(d ${CMAKE_CURRENT_LIST_DIR})
zorvex_kernel_library(dev_com SOURCES
  ${d}/ic/com.cc
  ${d}/marvell/mvuart.cc
)
# The DE2120's console set-up, on the SoC's bus-space tag.
zorvex_kernel_library(dev_mvuart_cons SOURCES
  ${d}/marvell/mvuart_consinit.cc
)
