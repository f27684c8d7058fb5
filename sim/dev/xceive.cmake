# The Xceive tuners' I2C model.
zorvex_host_library(sim_xceive SOURCES ${CMAKE_CURRENT_LIST_DIR}/xceive.cc DEPS sim_machine)
