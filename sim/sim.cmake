# The simulated machine and its boards (machine world). Core, SoC and device
# models add their own libraries in fragments under sim/ and link them into
# sim_boards: target_link_libraries(sim_boards PUBLIC <lib>).
set(d ${CMAKE_CURRENT_LIST_DIR})
zorvex_host_library(sim_machine SOURCES
  ${d}/machine/machine.cc
  ${d}/machine/mirror.cc
  ${d}/machine/boundary.cc
  ${d}/machine/console_script.cc
  ${d}/machine/watchdog.cc
  ${d}/machine/trampoline.S
  ${d}/arm/mmu.cc
)
zorvex_host_library(sim_boards SOURCES
  ${d}/boards/boards.cc
  DEPS sim_machine
)
