# The DE2120 board. It is the machine's default board, which the tests and
# benchmarks that name none boot: whatever links the boards links it whole
# (so it has no sim_board_de2120, which an image would link once more).
set(d ${PROJECT_SOURCE_DIR}/sim)
zorvex_host_library(sim_boards_default SOURCES ${d}/boards/de2120.cc
  DEPS sim_boards sim_uart)
target_link_libraries(sim_boards PUBLIC sim_boards_default)
target_link_options(sim_boards INTERFACE
  "SHELL:-Wl,--whole-archive $<TARGET_FILE:sim_boards_default> -Wl,--no-whole-archive")
