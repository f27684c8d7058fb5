# The SD/MMC memory card over an image file, shared by the SD hosts' models.
zorvex_host_library(sim_sdmmc_card SOURCES ${CMAKE_CURRENT_LIST_DIR}/sdmmc_card.cc
  ${CMAKE_CURRENT_LIST_DIR}/sdio_card.cc ${CMAKE_CURRENT_LIST_DIR}/sdio_bt.cc)
