# Restartable atomic sequences, processor sets and the scheduling calls.
set(d ${CMAKE_CURRENT_LIST_DIR})
zorvex_kernel_sources(kern_thread
  ${d}/kern_ras.cc
  ${d}/sys_pset.cc
)
