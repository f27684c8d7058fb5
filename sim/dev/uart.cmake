# The 16550-family UART model.
# A host pseudo-terminal as a serial line's far end, for both families.
zorvex_host_library(sim_host_pty SOURCES ${CMAKE_CURRENT_LIST_DIR}/host_pty.cc DEPS sim_machine)
zorvex_host_library(sim_uart SOURCES ${CMAKE_CURRENT_LIST_DIR}/uart16550.cc DEPS sim_machine sim_host_pty)
target_link_libraries(sim_boards PUBLIC sim_uart)
# The PrimeCell UART models (the PL011, and the PL010 over it).
zorvex_host_library(sim_pl01x SOURCES ${CMAKE_CURRENT_LIST_DIR}/pl011.cc
  ${CMAKE_CURRENT_LIST_DIR}/pl010.cc DEPS sim_machine sim_host_pty sim_boards)
