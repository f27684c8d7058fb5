zorvex_kernel_library(libkern SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/string.cc
)
# The string routines must not be turned back into calls to themselves.
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/string.cc PROPERTIES COMPILE_OPTIONS
  "-fno-builtin;$<$<CXX_COMPILER_ID:GNU>:-fno-tree-loop-distribute-patterns>")
