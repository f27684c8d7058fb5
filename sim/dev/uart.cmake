# The 16550-family UART model.
zorvex_host_library(sim_uart SOURCES ${CMAKE_CURRENT_LIST_DIR}/uart16550.cc DEPS sim_machine)
target_link_libraries(sim_boards PUBLIC sim_uart)
# The PrimeCell UART models (the PL011, and the PL010 over it).
zorvex_host_library(sim_pl01x SOURCES ${CMAKE_CURRENT_LIST_DIR}/pl011.cc
  ${CMAKE_CURRENT_LIST_DIR}/pl010.cc DEPS sim_machine)
