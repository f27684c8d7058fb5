# The SheevaPlug board on the Kirkwood form of the Orion model; the images
# of its configuration and its tests link it (its registration joins
# board_find's table).
zorvex_host_library(sim_board_sheevaplug SOURCES ${PROJECT_SOURCE_DIR}/sim/boards/sheevaplug.cc
  DEPS sim_boards)
