# The PXA2x0 SoC's model: interrupt controller, OS timer, clock manager,
# memory controller, RTC counter, GPIO and the DMA controller; the MMC
# host with its card slot; the LCD controller; the AC'97 controller and
# its codec; the I2C unit; the PXA27x USB device and host controllers.
zorvex_host_library(sim_pxa2x0 SOURCES ${CMAKE_CURRENT_LIST_DIR}/pxa2x0.cc
  ${CMAKE_CURRENT_LIST_DIR}/pxa2x0_mmc.cc ${CMAKE_CURRENT_LIST_DIR}/pxa2x0_lcd.cc
  ${CMAKE_CURRENT_LIST_DIR}/pxa2x0_ac97.cc ${CMAKE_CURRENT_LIST_DIR}/pxa2x0_i2c.cc
  ${CMAKE_CURRENT_LIST_DIR}/pxa27x_udc.cc ${CMAKE_CURRENT_LIST_DIR}/pxa27x_uhc.cc
  DEPS sim_machine sim_boards sim_uart sim_sdmmc_card sim_ac97_codec sim_m41t00 sim_ohci)
