# The test board of stand-in models, its two new models and the task-file
# disk controller; only the tests
# link it (its registration joins board_find's table).
set(d ${PROJECT_SOURCE_DIR}/sim)
zorvex_host_library(sim_board_zt100 SOURCES
  ${d}/boards/zt100.cc
  ${d}/dev/mask_intc.cc
  ${d}/dev/tick_timer.cc
  DEPS sim_boards sim_uart sim_ata_disk)
