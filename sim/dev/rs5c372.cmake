# The RS5C372 clock chip, for the boards that carry one on their I2C bus.
zorvex_host_library(sim_rs5c372 SOURCES ${CMAKE_CURRENT_LIST_DIR}/rs5c372.cc DEPS sim_machine)
