# The in-kernel debugger: lexer, expressions, output and the command loop;
# the machine entry (the undefined-instruction hook) apart, so that the
# loop links without the trap layer.
set(d ${CMAKE_CURRENT_LIST_DIR})
zorvex_kernel_library(kern_ddb SOURCES
  ${d}/db_lex.cc
  ${d}/db_output.cc
  ${d}/db_command.cc
  ${d}/db_sym.cc
  ${d}/db_break.cc
  ${d}/db_run.cc
  ${d}/db_examine.cc
  ${d}/db_show.cc
  ${d}/db_show_sub.cc
  ${CMAKE_SOURCE_DIR}/arch/arm/arm/db_memrw.cc
  ${CMAKE_SOURCE_DIR}/arch/arm/arm/db_machdep.cc
  ${CMAKE_SOURCE_DIR}/arch/arm/arm/disassem.cc
  DEPS kern_prf arch_arm kern_proc)
# The line editor's command history, in the kernels built with one.
zorvex_kernel_library(kern_ddb_history SOURCES ${d}/db_history.cc DEPS kern_ddb)
zorvex_kernel_library(kern_ddb_md SOURCES
  ${CMAKE_SOURCE_DIR}/arch/arm/arm/db_interface.cc
  DEPS kern_ddb arch_arm_trap)
