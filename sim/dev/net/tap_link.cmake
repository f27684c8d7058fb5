# The host TAP cable of the network models, and the frame check sequence
# they compute.
zorvex_host_library(sim_tap_link SOURCES ${CMAKE_CURRENT_LIST_DIR}/tap_link.cc
  ${CMAKE_CURRENT_LIST_DIR}/frame_fcs.cc DEPS sim_machine)
