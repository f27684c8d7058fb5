# The M41T00 clock chip's model, on an I2C unit's bus.
zorvex_host_library(sim_m41t00 SOURCES ${CMAKE_CURRENT_LIST_DIR}/m41t00.cc)
