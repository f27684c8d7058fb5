# The AC'97 codec's model, behind an AC'97 controller's model or a test's
# register window.
zorvex_host_library(sim_ac97_codec SOURCES ${CMAKE_CURRENT_LIST_DIR}/ac97_codec.cc)
