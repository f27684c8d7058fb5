# The PXA2x0 SoC's model: interrupt controller, OS timer, clock manager,
# memory controller, RTC counter, GPIO and the DMA controller; the MMC
# host with its card slot; the LCD controller.
zorvex_host_library(sim_pxa2x0 SOURCES ${CMAKE_CURRENT_LIST_DIR}/pxa2x0.cc
  ${CMAKE_CURRENT_LIST_DIR}/pxa2x0_mmc.cc ${CMAKE_CURRENT_LIST_DIR}/pxa2x0_lcd.cc
  DEPS sim_machine sim_uart sim_sdmmc_card)
