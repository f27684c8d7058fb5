# The ARM core model: coprocessor 15, TLB, and the user-mode interpreter.
set(d ${CMAKE_CURRENT_LIST_DIR})
zorvex_host_library(sim_arm SOURCES
  ${d}/core.cc
  ${d}/exec_arm.cc
  ${d}/exec_thumb.cc
  ${d}/exec_vfp.cc
  ${d}/jit_arm.cc
  ${d}/mix.cc
  DEPS sim_machine
)
target_compile_options(sim_arm PRIVATE -O3)
target_link_libraries(sim_boards PUBLIC sim_arm)
