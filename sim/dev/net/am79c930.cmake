# The Am79C930 card's firmware model.
zorvex_host_library(sim_am79c930 SOURCES ${CMAKE_CURRENT_LIST_DIR}/am79c930.cc DEPS sim_machine)
