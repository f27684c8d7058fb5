# The SMDK2410 board with the S3C24x0 SoC's model; the images of its
# configuration and its tests link it (its registration joins
# board_find's table).
set(d ${PROJECT_SOURCE_DIR}/sim)
zorvex_host_library(sim_board_smdk2410 SOURCES
  ${d}/boards/smdk2410.cc
  ${d}/soc/s3c24x0/s3c24x0.cc
  ${d}/soc/s3c24x0/s3c24x0_lcd.cc
  DEPS sim_boards sim_ata_disk sim_cs8900 sim_tap_link)
