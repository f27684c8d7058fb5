# The GEMINI board with its SoC's models; the images of its configuration
# and its tests link it (its registration joins board_find's table).
set(d ${PROJECT_SOURCE_DIR}/sim)
zorvex_host_library(sim_board_gemini SOURCES
  ${d}/boards/gemini.cc
  ${d}/soc/gemini/gemini.cc
  ${d}/soc/gemini/usb.cc
  DEPS sim_boards sim_uart sim_pciide sim_rtk sim_re sim_ex sim_tap_link sim_orion_usb)
