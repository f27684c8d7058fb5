# The digital-TV demodulators' register models.
zorvex_host_library(sim_tvdemod SOURCES ${CMAKE_CURRENT_LIST_DIR}/tvdemod.cc DEPS sim_machine)
