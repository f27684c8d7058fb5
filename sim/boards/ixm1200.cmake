# The IXM1200 board with its SoC's models; the images of its configuration
# and its tests link it (its registration joins board_find's table).
set(d ${PROJECT_SOURCE_DIR}/sim)
zorvex_host_library(sim_board_ixm1200 SOURCES
  ${d}/boards/ixm1200.cc
  ${d}/soc/ixp12x0/ixp12x0.cc
  DEPS sim_boards sim_pciide sim_rtk sim_tap_link)
