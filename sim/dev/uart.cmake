# The 16550-family UART model.
zorvex_host_library(sim_uart SOURCES ${CMAKE_CURRENT_LIST_DIR}/uart16550.cc DEPS sim_machine)
target_link_libraries(sim_boards PUBLIC sim_uart)
