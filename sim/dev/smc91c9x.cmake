# The SMC91C9x/91C1xx Ethernet chip's model.
zorvex_host_library(sim_smc91c9x SOURCES ${CMAKE_CURRENT_LIST_DIR}/smc91c9x.cc DEPS sim_machine)
