# The MINI2440 board with the S3C24x0 SoC's model in its S3C2440 form;
# the images of its configuration and its tests link it (its registration
# joins board_find's table).
set(d ${PROJECT_SOURCE_DIR}/sim)
zorvex_host_library(sim_board_mini2440 SOURCES
  ${d}/boards/mini2440.cc
  ${d}/soc/s3c24x0/s3c24x0.cc
  ${d}/soc/s3c24x0/s3c2440_sdi.cc
  ${d}/soc/s3c24x0/s3c2440_adc.cc
  ${d}/soc/s3c24x0/s3c2440_rtc.cc
  ${d}/soc/s3c24x0/s3c2440_i2s.cc
  ${d}/soc/s3c24x0/s3c24x0_lcd.cc
  DEPS sim_boards sim_sdmmc_card sim_dm9000 sim_tap_link)
