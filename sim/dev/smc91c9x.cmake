# The SMC91C9x/91C1xx Ethernet chip's model (the 91C111's internal PHY is
# the clause 22 model sim_wm carries).
zorvex_host_library(sim_smc91c9x SOURCES ${CMAKE_CURRENT_LIST_DIR}/smc91c9x.cc DEPS sim_machine sim_wm)
